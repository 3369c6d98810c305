#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace lumora {

// Blocks of a large page or more are mapped on their own, starting on a
// 2 MiB boundary and marked for the system's large pages: the first touch
// of a frame then faults a few large pages instead of thousands of small
// ones, which on a virtual machine costs far more than filling the frame,
// and giving the block back is as much cheaper. A block a little short of
// whole large pages is rounded up to them; the end of any other stays on
// small pages. Smaller blocks, and every block in sanitizer builds (so that
// their checks cover them), come from the ordinary heap. Null when no
// memory is left; free with the size asked for.
constexpr size_t kLargePageBytes = size_t(2) << 20;
void* allocateLargePageBlock(size_t bytes);
void freeLargePageBlock(void* block, size_t bytes);

template <class T>
struct LargePageAllocator {
    using value_type = T;

    LargePageAllocator() = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) {}

    T* allocate(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* block = allocateLargePageBlock(count * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t count) { freeLargePageBlock(block, count * sizeof(T)); }
};

template <class T, class U>
bool operator==(const LargePageAllocator<T>&, const LargePageAllocator<U>&) {
    return true;
}
template <class T, class U>
bool operator!=(const LargePageAllocator<T>&, const LargePageAllocator<U>&) {
    return false;
}

// The pixels of a host frame.
using HostFrameBytes = std::vector<uint8_t, LargePageAllocator<uint8_t>>;

}  // namespace lumora
