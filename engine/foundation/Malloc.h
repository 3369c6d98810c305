#pragma once

#include <cstdint>

namespace lumora {

// Call-site tag meaning "the caller accepts null when memory is exhausted".
constexpr uint64_t kMallocMayFail = 1;

// A tracked block of at least size bytes at a multiple of 32. Throws
// std::bad_alloc when memory stays exhausted, unless tag is kMallocMayFail
// (then null is returned at once).
void* Malloc(int64_t size, uint64_t tag);

// Returns a block of Malloc or MallocPageLocked. Never called with null.
void Free(void* block);

// A block at a multiple of 4096, pinned with each existing GPU interface
// while its pinned total stays under its limit.
void* MallocPageLocked(int64_t size, uint64_t tag);

using HostAllocateFn = void* (*)(uint64_t bytes);
using HostFreeFn = void (*)(void* block);

// Installs the host's allocator once; later calls, or a null callback, are ignored.
void setHostAllocator(HostAllocateFn allocate, HostFreeFn free);

// The most bytes of host memory kept pinned with GPU interface apiIndex
// (0 CUDA, 1 OpenCL); a negative value means no limit (the default).
void setPinnedMemoryLimit(int apiIndex, int64_t bytes);

}  // namespace lumora
