#pragma once

#include <cstdint>

// A seam that lets tests make the memory stacks' allocations fail inside the
// passes; not for production code.
namespace lumora {

// The next count host blocks that any memory stack takes from the allocator
// fail as an exhausted allocator fails them (std::bad_alloc, the slot left
// empty); InjectedFailures::kAlways: every one until reset with 0.
void setMemoryStackAllocationFailuresForTesting(int64_t count);

}  // namespace lumora
