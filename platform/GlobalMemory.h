#pragma once

#include <cstdint>

namespace lumora {

// The large-block back end of the tracked allocator: fixed memory mapped
// straight from the operating system, bypassing the heap. Null when the
// request cannot be met.
void* globalAllocate(uint64_t bytes);
void globalFree(void* block);

// Test hook: the next count requests fail (InjectedFailures::kAlways: every
// request until reset with 0).
void setGlobalMemoryFailuresForTesting(int64_t count);

}  // namespace lumora
