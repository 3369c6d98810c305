#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace lumora {

// Blocks of at least kLargePageBytes are mapped on their own, aligned to
// 2 MiB and marked for the system's large pages: the first touch of a frame
// then faults a few large pages instead of thousands of small ones, which on
// a virtual machine costs more than filling the frame. Smaller blocks, and
// every block in sanitizer builds (so that their checks cover frames), come
// from the ordinary heap. Throws std::bad_alloc when no memory is left.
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
        return static_cast<T*>(allocateLargePageBlock(count * sizeof(T)));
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
