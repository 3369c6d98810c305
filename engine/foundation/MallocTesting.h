#pragma once

#include <cstdint>

// Hooks that let tests put the process-wide allocator state back; not for
// production code.
namespace lumora {

// Forgets the installed host allocator. Every host block must be freed first.
void resetHostAllocatorForTesting();

// The recorded bytes pinned with GPU interface apiIndex, and a way to preset them.
int64_t pinnedBytesForTesting(int apiIndex);
void setPinnedBytesForTesting(int apiIndex, int64_t bytes);

// While set, every back end answers as if memory were exhausted.
void refuseAllocationsForTesting(bool refuse);

// Lets the next `allowed` allocations through and refuses every later one,
// as memory that runs out at that step would; a negative count refuses none.
// Either way the allocations asked for from now on are counted.
void refuseAllocationsAfterForTesting(int64_t allowed);
int64_t allocationsCountedForTesting();

}  // namespace lumora
