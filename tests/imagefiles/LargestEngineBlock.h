#pragma once

#include <cstdint>

namespace lumora::imageiotest {

// While an object of this class lives it serves the engine allocator's
// blocks (Malloc) as the host allocator and records the largest request, so
// that a test can bound what a read allocates. Every block taken meanwhile
// must be freed before the object ends.
class LargestEngineBlock {
public:
    LargestEngineBlock();
    ~LargestEngineBlock();
    LargestEngineBlock(const LargestEngineBlock&) = delete;
    LargestEngineBlock& operator=(const LargestEngineBlock&) = delete;

    uint64_t bytes() const;
};

}  // namespace lumora::imageiotest
