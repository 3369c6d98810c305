#include "host/LargePageAllocator.h"

#include <sys/mman.h>

#include <cstdlib>

#include "host/SanitizedHeap.h"

namespace lumora {

namespace {

constexpr bool kCheckedHeap = LUMORA_SANITIZED_HEAP != 0;

constexpr size_t kSmallPageBytes = 4096;

size_t roundUp(size_t bytes, size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

// Bytes mapped for a block: whole large pages when they waste at most a
// sixteenth of it, else whole small pages; 0 for a block left to the heap.
size_t mappedBytes(size_t bytes) {
    if (kCheckedHeap || bytes > SIZE_MAX / 2) return 0;
    const size_t whole = roundUp(bytes, kLargePageBytes);
    const size_t mapped = whole - bytes <= bytes / 16 ? whole : roundUp(bytes, kSmallPageBytes);
    return mapped >= kLargePageBytes ? mapped : 0;
}

}  // namespace

void* allocateLargePageBlock(size_t bytes) {
    const size_t size = mappedBytes(bytes);
    if (size == 0) return std::malloc(bytes != 0 ? bytes : 1);
    // A large page more than needed, to cut an aligned block out of.
    const size_t reserved = size + kLargePageBytes;
    void* mapped =
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = roundUp(start, kLargePageBytes);
    if (aligned > start) munmap(mapped, aligned - start);
    const uintptr_t end = aligned + size;
    if (start + reserved > end) munmap(reinterpret_cast<void*>(end), start + reserved - end);
    void* block = reinterpret_cast<void*>(aligned);
    // Advice only: without large pages the block works on small ones.
    madvise(block, size, MADV_HUGEPAGE);
    return block;
}

void freeLargePageBlock(void* block, size_t bytes) {
    if (block == nullptr) return;
    const size_t size = mappedBytes(bytes);
    if (size == 0) {
        std::free(block);
    } else {
        munmap(block, size);
    }
}

}  // namespace lumora
