#pragma once

#include <atomic>
#include <cstdint>

namespace lumora {
namespace testing_support {

// While countingAllocations is set, every operator new of the engine test
// program and every block of countingHostAllocate adds one to allocations
// (under ThreadSanitizer only the blocks of countingHostAllocate).
extern std::atomic<bool> countingAllocations;
extern std::atomic<int64_t> allocations;

// A host allocator pair (for setHostAllocator) that counts like operator new.
void* countingHostAllocate(uint64_t bytes);
void countingHostFree(void* block);

}  // namespace testing_support
}  // namespace lumora
