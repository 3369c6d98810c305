#pragma once

#include <cstdint>

namespace lumora {

// The C run-time heap back end of the tracked allocator. Null when the
// request cannot be met.
void* heapAllocate(uint64_t bytes);
void heapFree(void* block);

// Test hook: the next count requests fail (InjectedFailures::kAlways: every
// request until reset with 0).
void setHeapFailuresForTesting(int64_t count);

}  // namespace lumora
