#include "imagefiles/LargestEngineBlock.h"

#include <atomic>
#include <cstdlib>

#include "engine/foundation/Malloc.h"
#include "engine/foundation/MallocTesting.h"

namespace lumora::imageiotest {

namespace {

std::atomic<uint64_t> largest{0};

void* recordingAllocate(uint64_t bytes) {
    uint64_t seen = largest.load();
    while (bytes > seen && !largest.compare_exchange_weak(seen, bytes)) {
    }
    return std::malloc(static_cast<size_t>(bytes));
}

void releaseBlock(void* block) {
    std::free(block);
}

}  // namespace

LargestEngineBlock::LargestEngineBlock() {
    largest = 0;
    setHostAllocator(recordingAllocate, releaseBlock);
}

LargestEngineBlock::~LargestEngineBlock() {
    resetHostAllocatorForTesting();
}

uint64_t LargestEngineBlock::bytes() const {
    return largest.load();
}

}  // namespace lumora::imageiotest
