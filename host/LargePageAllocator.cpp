#include "host/LargePageAllocator.h"

#include <sys/mman.h>

#include <cstdlib>

namespace lumora {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCheckedHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kCheckedHeap = true;
#else
constexpr bool kCheckedHeap = false;
#endif
#else
constexpr bool kCheckedHeap = false;
#endif

bool mappedOnItsOwn(size_t bytes) {
    return !kCheckedHeap && bytes >= kLargePageBytes;
}

size_t mappedBytes(size_t bytes) {
    return (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
}

}  // namespace

void* allocateLargePageBlock(size_t bytes) {
    if (!mappedOnItsOwn(bytes)) return ::operator new(bytes == 0 ? 1 : bytes);
    if (bytes > SIZE_MAX - 2 * kLargePageBytes) throw std::bad_alloc();
    const size_t size = mappedBytes(bytes);
    // One large page more than needed, to cut an aligned block out of.
    void* mapped = mmap(nullptr, size + kLargePageBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kLargePageBytes - 1) & ~uintptr_t(kLargePageBytes - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    const uintptr_t end = aligned + size;
    const uintptr_t mappedEnd = start + size + kLargePageBytes;
    if (mappedEnd > end) munmap(reinterpret_cast<void*>(end), mappedEnd - end);
    void* block = reinterpret_cast<void*>(aligned);
    // Advice only: without large pages the block works with small ones.
    madvise(block, size, MADV_HUGEPAGE);
    return block;
}

void freeLargePageBlock(void* block, size_t bytes) {
    if (block == nullptr) return;
    if (!mappedOnItsOwn(bytes)) {
        ::operator delete(block);
        return;
    }
    munmap(block, mappedBytes(bytes));
}

}  // namespace lumora
