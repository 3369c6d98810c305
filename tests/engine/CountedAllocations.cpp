// Replaces operator new for the whole engine test program, so that tests
// can count the heap allocations of a stretch of work. ThreadSanitizer links
// its own operator new whole, beside which no replacement links: under it
// only the host allocator pair below counts.

#include "engine/CountedAllocations.h"

#include <cstdlib>
#include <new>

namespace lumora {
namespace testing_support {

std::atomic<bool> countingAllocations{false};
std::atomic<int64_t> allocations{0};

void* countingHostAllocate(uint64_t bytes) {
    if (countingAllocations.load()) ++allocations;
    return std::malloc(size_t(bytes));
}

void countingHostFree(void* block) {
    std::free(block);
}

}  // namespace testing_support
}  // namespace lumora

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMORA_OWN_OPERATOR_NEW 0
#endif
#endif
#if !defined(LUMORA_OWN_OPERATOR_NEW) && defined(__SANITIZE_THREAD__)
#define LUMORA_OWN_OPERATOR_NEW 0
#endif
#ifndef LUMORA_OWN_OPERATOR_NEW
#define LUMORA_OWN_OPERATOR_NEW 1
#endif

#if LUMORA_OWN_OPERATOR_NEW
// Every unaligned form is replaced, so that each pair is malloc and free.
namespace {
void* countedBlock(std::size_t bytes) noexcept {
    if (lumora::testing_support::countingAllocations.load(std::memory_order_relaxed))
        ++lumora::testing_support::allocations;
    return std::malloc(bytes == 0 ? 1 : bytes);
}
}  // namespace

void* operator new(std::size_t bytes) {
    if (void* block = countedBlock(bytes)) return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t bytes) {
    if (void* block = countedBlock(bytes)) return block;
    throw std::bad_alloc();
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return countedBlock(bytes);
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return countedBlock(bytes);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif  // LUMORA_OWN_OPERATOR_NEW
