#include "engine/foundation/GrowingMemoryStack.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/GrowingMemoryStackTesting.h"
#include "engine/foundation/Malloc.h"
#include "platform/InjectedFailures.h"

namespace lumora {

namespace {

constexpr int64_t kHostPartAlignment = 32;
constexpr int64_t kCudaPartAlignment = 256;
// CUDA device parts are packed into chunks up to about this size.
constexpr int64_t kCudaChunkLimit = 52428800;
constexpr int64_t kDeviceBlockAlignment = 16;
// No request beyond this can be served; refusing it keeps the rounding and
// summing of part sizes from overflowing.
constexpr int64_t kLargestRequest = INT64_MAX / 4;

std::atomic<bool> balanceReported{false};
InjectedFailures hostBlockFailures;

int64_t roundUp(int64_t size, int64_t multiple) {
    return (size + multiple - 1) / multiple * multiple;
}

// Sizes that no allocation can meet fail the push before anything changes.
void checkRequest(int64_t size) {
    if (size < 0 || size > kLargestRequest) {
        throw std::bad_alloc();
    }
}

// Device memory goes through the GPU layer; a program without one has none.
DeviceMemory& requireDeviceMemory() {
    if (DeviceMemory* memory = deviceMemory()) {
        return *memory;
    }
    throw std::bad_alloc();
}

bool currentPacksParts() {
    DeviceMemory* memory = deviceMemory();
    return memory == nullptr || memory->currentPacksParts();
}

[[noreturn]] void reportOverflow() {
    showErrorBox("Error!", "Memory stack overflow!", "GrowingMemoryStack::DoAllocate", 405);
    throw std::bad_alloc();
}

}  // namespace

GrowingMemoryStack::GrowingMemoryStack()
    : blocksInUse_{}, frameDepth_(0), frameBlockCounts_{}, framePools_{} {
    for (int32_t pool = 0; pool < kPoolCount; ++pool) {
        for (int64_t slot = 0; slot < kSlotCount; ++slot) {
            blocks_[pool][slot] = 0;
            setSize(pool, slot, 0);
        }
    }
}

GrowingMemoryStack::~GrowingMemoryStack() {
    if (frameDepth_ != 0 && !balanceReported.exchange(true)) {
        char message[64];
        std::snprintf(message, sizeof(message), "Balance: %" PRId64, frameDepth_);
        showErrorBox("Error!", message, "GrowingMemoryStack::~GrowingMemoryStack", 704);
    }
    releaseCachedBlocks();
}

void GrowingMemoryStack::resetBalanceReportForTesting() {
    balanceReported.store(false);
}

void setMemoryStackAllocationFailuresForTesting(int64_t count) {
    hostBlockFailures.set(count);
}

void GrowingMemoryStack::pushFrame(uint64_t tag, std::initializer_list<HostPart> parts) {
    ensureFrameRoom();
    int64_t sum = 0;
    for (const HostPart& part : parts) {
        checkRequest(part.size());
        sum += roundUp(part.size(), kHostPartAlignment);
        checkRequest(sum);
    }
    char* block = nullptr;
    int64_t blockCount = 0;
    if (sum > 0) {
        block = static_cast<char*>(allocate(kHostPool, sum, tag));
        blockCount = 1;
    }
    recordFrame(kHostPool, blockCount);
    int64_t offset = 0;
    for (const HostPart& part : parts) {
        // A caller that accepts failure gets null for every part.
        part.handOut(part.size() == 0 || block == nullptr ? nullptr : block + offset);
        offset += roundUp(part.size(), kHostPartAlignment);
    }
}

void GrowingMemoryStack::pushDeviceFrame(uint64_t tag, std::initializer_list<DevicePart> parts) {
    const DevicePart* list = parts.begin();
    pushDeviceParts(
        tag, int64_t(parts.size()), [list](int64_t k) { return list[k].size; },
        [list](int64_t k) -> DeviceBufferRef& { return *list[k].out; });
}

void GrowingMemoryStack::pushDeviceArray(uint64_t tag, int64_t count, const int64_t* sizes,
                                         void* views, ArrayElement element) {
    pushDeviceParts(
        tag, count, [sizes](int64_t k) { return sizes[k]; },
        [views, element](int64_t k) -> DeviceBufferRef& { return element(views, k); });
}

// Groups the parts in list order: a group takes parts while its sum is within
// the chunk limit, so on CUDA a chunk may end beyond the limit with its last
// part, and on OpenCL (limit 0) every part of non-zero size is a buffer of its
// own, as OpenCL buffer handles cannot be offset.
template <typename SizeOf, typename ViewOf>
void GrowingMemoryStack::pushDeviceParts(uint64_t tag, int64_t count, SizeOf sizeOf,
                                         ViewOf viewOf) {
    ensureFrameRoom();
    const bool packed = currentPacksParts();
    const int64_t alignment = packed ? kCudaPartAlignment : 1;
    const int64_t chunkLimit = packed ? kCudaChunkLimit : 0;
    int64_t total = 0;
    for (int64_t k = 0; k < count; ++k) {
        checkRequest(sizeOf(k));
        total += roundUp(sizeOf(k), alignment);
        checkRequest(total);
    }
    int64_t blocksTaken = 0;
    try {
        int64_t k = 0;
        while (k < count) {
            const int64_t first = k;
            int64_t sum = 0;
            while (k < count && sum <= chunkLimit) {
                sum += roundUp(sizeOf(k), alignment);
                ++k;
            }
            uint64_t block = 0;
            if (sum > 0) {
                block = reinterpret_cast<uintptr_t>(allocate(kDevicePool, sum, tag));
                ++blocksTaken;
            }
            int64_t offset = 0;
            for (int64_t j = first; j < k; ++j) {
                viewOf(j) = DeviceBufferRef{sizeOf(j) == 0 ? 0 : block + uint64_t(offset), 0};
                offset += roundUp(sizeOf(j), alignment);
            }
        }
    } catch (...) {
        recordFrame(kDevicePool, blocksTaken);
        pop();
        throw;
    }
    recordFrame(kDevicePool, blocksTaken);
}

void* GrowingMemoryStack::pushBlock(int64_t size, uint64_t tag) {
    ensureFrameRoom();
    void* block = allocate(kHostPool, size, tag);
    recordFrame(kHostPool, 1);
    return block;
}

void* GrowingMemoryStack::pushPageLockedBlock(int64_t size, uint64_t tag) {
    ensureFrameRoom();
    void* block = allocate(kPageLockedPool, size, tag);
    recordFrame(kPageLockedPool, 1);
    return block;
}

int64_t GrowingMemoryStack::pop() {
    if (frameDepth_ == 0) {
        // An unbalanced pop would corrupt the frame records; refuse it.
        logError("Memory stack underflow!", "GrowingMemoryStack::pop", -1);
        return 0;
    }
    --frameDepth_;
    const int64_t blockCount = frameBlockCounts_[frameDepth_];
    frameBlockCounts_[frameDepth_] = 0;
    blocksInUse_[framePools_[frameDepth_]] -= blockCount;
    return blockCount;
}

int64_t GrowingMemoryStack::pooledBytes(int32_t pool) const {
    if (pool < 0 || pool >= kPoolCount) {
        return 0;
    }
    int64_t bytes = 0;
    for (int64_t slot = 0; slot < kSlotCount; ++slot) {
        bytes += sizeAt(pool, slot);
    }
    return bytes;
}

void GrowingMemoryStack::releaseCachedBlocks() {
    for (int32_t pool = 0; pool < kPoolCount; ++pool) {
        releaseCachedBlocks(pool);
    }
}

// Every cached slot above the held ones is freed, not only those up to the
// first empty slot: a 0-byte push can leave an empty slot below cached blocks,
// which would otherwise never be given back.
void GrowingMemoryStack::releaseCachedBlocks(int32_t pool) {
    for (int64_t slot = blocksInUse_[pool]; slot < kSlotCount; ++slot) {
        const uint64_t block = blocks_[pool][slot];
        blocks_[pool][slot] = 0;
        setSize(pool, slot, 0);
        if (block == 0) {
            continue;
        }
        if (pool != kDevicePool) {
            freeBlock(pool, block);
            continue;
        }
        if (DeviceMemory* memory = deviceMemory()) {
            memory->release(block);
        }
    }
}

// The common step of every push: the block of the pool's next slot, at least
// size bytes, taken from the cached blocks when one fits.
void* GrowingMemoryStack::allocate(int32_t pool, int64_t size, uint64_t tag) {
    checkRequest(size);
    const int64_t slot = blocksInUse_[pool];
    if (slot >= kSlotCount) {
        reportOverflow();
    }
    if (pool == kDevicePool || sizeAt(pool, slot) < size) {
        moveBestFitTo(pool, slot, size);
    }
    if (sizeAt(pool, slot) < size) {
        replaceBlock(pool, slot, size, tag);
    }
    blocksInUse_[pool] = slot + 1;
    if (pool == kHostPool) notePeaks(slot, size);
    return reinterpret_cast<void*>(uintptr_t(blocks_[pool][slot]));
}

// Brings the smallest cached block of at least size bytes (the first on equal
// sizes) into slot, looking up to the first empty slot.
void GrowingMemoryStack::moveBestFitTo(int32_t pool, int64_t slot, int64_t size) {
    int64_t best = -1;
    for (int64_t k = slot; k < kSlotCount && sizeAt(pool, k) != 0; ++k) {
        if (sizeAt(pool, k) >= size && (best < 0 || sizeAt(pool, k) < sizeAt(pool, best))) {
            best = k;
        }
    }
    if (best > slot) {
        swapSlots(pool, slot, best);
    }
}

void GrowingMemoryStack::replaceBlock(int32_t pool, int64_t slot, int64_t size, uint64_t tag) {
    // Empty the slot before freeing, so that a failure leaves no stale block behind.
    const uint64_t old = blocks_[pool][slot];
    blocks_[pool][slot] = 0;
    setSize(pool, slot, 0);
    if (old != 0) {
        freeBlock(pool, old);
    }
    uint64_t block = 0;
    int64_t blockSize = size;
    if (pool == kDevicePool) {
        blockSize = roundUp(size, kDeviceBlockAlignment);
        block = requireDeviceMemory().allocate(uint64_t(blockSize));
    } else {
        if (pool == kHostPool && hostBlockFailures.take()) throw std::bad_alloc();
        void* host = pool == kHostPool ? Malloc(size, tag) : MallocPageLocked(size, tag);
        block = reinterpret_cast<uintptr_t>(host);
    }
    if (block == 0) {
        return;  // a caller that accepts failure gets null; the slot stays empty
    }
    blocks_[pool][slot] = block;
    setSize(pool, slot, blockSize);
}

void GrowingMemoryStack::freeBlock(int32_t pool, uint64_t block) {
    if (pool == kDevicePool) {
        requireDeviceMemory().free(block);
    } else {
        Free(reinterpret_cast<void*>(uintptr_t(block)));
    }
}

void GrowingMemoryStack::ensureFrameRoom() const {
    if (frameDepth_ >= kSlotCount) {
        reportOverflow();
    }
}

void GrowingMemoryStack::recordFrame(int32_t pool, int64_t blockCount) {
    frameBlockCounts_[frameDepth_] = blockCount;
    framePools_[frameDepth_] = pool;
    ++frameDepth_;
}

void GrowingMemoryStack::swapSlots(int32_t pool, int64_t a, int64_t b) {
    const uint64_t block = blocks_[pool][a];
    blocks_[pool][a] = blocks_[pool][b];
    blocks_[pool][b] = block;
    const int64_t size = sizeAt(pool, a);
    setSize(pool, a, sizeAt(pool, b));
    setSize(pool, b, size);
}

void GrowingMemoryStack::notePeaks(int64_t slot, int64_t size) {
    peakHostBlocks_ = std::max(peakHostBlocks_, slot + 1);
    largestHostRequest_ = std::max(largestHostRequest_, size);
}

void GrowingMemoryStack::growCachedBlock(int64_t slot, int64_t size, uint64_t tag) {
    if (slot < blocksInUse_[kHostPool] || slot >= kSlotCount || sizeAt(kHostPool, slot) >= size) {
        return;
    }
    replaceBlock(kHostPool, slot, size, tag);
}

void shareStackGrowth(GrowingMemoryStack* stacks, const int64_t* bases, int64_t count) {
    constexpr int64_t slots = GrowingMemoryStack::kSlotCount;
    constexpr uint64_t kSharedGrowthTag = 0x53475231;  // "SGR1"
    int64_t largest = 0;
    int64_t depth = 0;
    for (int64_t k = 0; k < count; ++k) {
        largest = std::max(largest, stacks[k].largestHostRequest());
        depth = std::max(depth, stacks[k].peakHostBlocks() - bases[k]);
    }
    for (int64_t k = 0; k < count; ++k) {
        for (int64_t j = 0; j < depth && bases[k] + j < slots; ++j) {
            stacks[k].growCachedBlock(bases[k] + j, largest, kSharedGrowthTag);
        }
    }
}

MemoryStackFrame::~MemoryStackFrame() {
    for (int64_t k = 0; k < pushCount_; ++k) {
        stack_->pop();
    }
}

void MemoryStackFrame::push(uint64_t tag, std::initializer_list<HostPart> parts) {
    stack_->pushFrame(tag, parts);
    ++pushCount_;
}

void MemoryStackFrame::pushDevice(uint64_t tag, std::initializer_list<DevicePart> parts) {
    stack_->pushDeviceFrame(tag, parts);
    ++pushCount_;
}

void* MemoryStackFrame::pushPageLocked(int64_t size, uint64_t tag) {
    void* block = stack_->pushPageLockedBlock(size, tag);
    ++pushCount_;
    return block;
}

}  // namespace lumora
