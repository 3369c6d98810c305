#pragma once

#include <cstdint>

namespace lumora {

// Where the raw memory of a tracked block came from.
enum BlockSource : int32_t {
    kSourceHeap = 0,    // C run-time heap
    kSourceHost = 1,    // the host application's allocator
    kSourceGlobal = 2,  // large fixed blocks straight from the operating system
};

// Stored immediately before the first byte of every block of Malloc and
// MallocPageLocked, so that Free finds its way back.
struct BlockHeader {
    int32_t source;
    uint8_t pinnedCuda;    // registered with GPU interface 0 (CUDA)
    uint8_t pinnedOpenCl;  // registered with GPU interface 1 (OpenCL)
    int64_t size;          // the request (for a page-locked block the request plus 8192)
    void* rawAddress;      // what the back end returned
};

static_assert(sizeof(BlockHeader) == 24, "the header must fit the 24 bytes below a block");

inline BlockHeader* blockHeaderOf(void* block) {
    return reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - sizeof(BlockHeader));
}

// The pinned flag for interface apiIndex (0 CUDA, 1 OpenCL).
inline uint8_t& pinnedFlag(BlockHeader& header, int apiIndex) {
    return apiIndex == 0 ? header.pinnedCuda : header.pinnedOpenCl;
}

}  // namespace lumora
