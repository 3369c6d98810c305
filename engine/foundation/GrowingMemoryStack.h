#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "engine/foundation/DeviceMemory.h"

namespace lumora {

// Where a buffer of a host frame goes: any T*& receives the address of its part.
class HostPart {
public:
    template <typename T>
    HostPart(T*& out, int64_t size) : out_(&out), size_(size), assign_(&assign<T>) {}

    int64_t size() const { return size_; }
    void handOut(void* address) const { assign_(out_, address); }

private:
    template <typename T>
    static void assign(void* out, void* address) {
        *static_cast<T**>(out) = static_cast<T*>(address);
    }

    void* out_;
    int64_t size_;
    void (*assign_)(void* out, void* address);
};

// A device buffer of a device frame and the view that receives it.
struct DevicePart {
    DeviceBufferRef* out;
    int64_t size;
};

// A per-thread stack allocator that keeps the blocks it once allocated, so
// that the tile loops of a pass reuse them without touching the heap or the
// GPU driver. Three pools: host memory, device memory of the calling thread's
// GPU slot, page-locked host memory. Only the owning thread pushes, pops and
// frees; pooledBytes may be read by another thread.
//
// More than 64 blocks in one pool, or 64 frames, is a programming error of
// the caller: it is shown in the fatal message box and the push throws
// std::bad_alloc, leaving the stack as it was, so that the pass fails and the
// process lives on.
class GrowingMemoryStack {
public:
    enum Pool : int32_t { kHostPool = 0, kDevicePool = 1, kPageLockedPool = 2 };
    static constexpr int kPoolCount = 3;
    static constexpr int64_t kSlotCount = 64;

    GrowingMemoryStack();
    // Reports frames still pushed (once per process), then frees the cached
    // blocks; blocks of frames still pushed are left alone.
    ~GrowingMemoryStack();
    GrowingMemoryStack(const GrowingMemoryStack&) = delete;
    GrowingMemoryStack& operator=(const GrowingMemoryStack&) = delete;

    // One host block for all parts, each part rounded up to 32 bytes; a part
    // of size 0 gets null.
    void pushFrame(uint64_t tag, std::initializer_list<HostPart> parts);
    // Device blocks for all parts on the calling thread's GPU interface (CUDA:
    // parts packed into chunks of about 50 MB at 256-byte alignment; OpenCL: a
    // buffer per part). The GPU layer's error undoes the partial frame and is
    // thrown on.
    void pushDeviceFrame(uint64_t tag, std::initializer_list<DevicePart> parts);
    // views: an array of count device buffer views (any type derived from
    // DeviceBufferRef).
    template <typename View>
    void pushDeviceFrame(uint64_t tag, int64_t count, const int64_t* sizes, View* views) {
        pushDeviceArray(tag, count, sizes, views, [](void* array, int64_t k) -> DeviceBufferRef& {
            return static_cast<View*>(array)[k];
        });
    }
    // One block as a frame of its own.
    void* pushBlock(int64_t size, uint64_t tag);
    void* pushPageLockedBlock(int64_t size, uint64_t tag);
    // Pops the top frame; returns the number of blocks it had taken. Nothing is freed.
    int64_t pop();

    // Bytes held in the pool's blocks, in use and cached.
    int64_t pooledBytes(int32_t pool) const;
    // Frees every cached block no pushed frame holds, in all pools.
    void releaseCachedBlocks();

    int64_t frameDepth() const { return frameDepth_; }

    // Blocks of the pool held by pushed frames; the slots above are cached.
    int64_t heldBlocks(int32_t pool) const { return blocksInUse_[pool]; }
    // The most host blocks held at once since the last reset.
    int64_t peakHostBlocks() const { return peakHostBlocks_; }
    // The largest host request since the last reset: a cached block that
    // served it may be far larger than the request.
    int64_t largestHostRequest() const { return largestHostRequest_; }
    void resetPeakHostBlocks() {
        peakHostBlocks_ = blocksInUse_[kHostPool];
        largestHostRequest_ = 0;
    }
    // Bytes of the block in slot (0: empty).
    int64_t blockSize(int32_t pool, int64_t slot) const { return sizeAt(pool, slot); }
    // Gives the cached host slot a block of at least size bytes, so that a
    // later push there needs no allocation. Held slots are left alone.
    void growCachedBlock(int64_t slot, int64_t size, uint64_t tag);

    // Lets the next stack destroyed unbalanced report again.
    static void resetBalanceReportForTesting();

private:
    using ArrayElement = DeviceBufferRef& (*)(void* array, int64_t k);
    void pushDeviceArray(uint64_t tag, int64_t count, const int64_t* sizes, void* views,
                         ArrayElement element);
    template <typename SizeOf, typename ViewOf>
    void pushDeviceParts(uint64_t tag, int64_t count, SizeOf sizeOf, ViewOf viewOf);
    void* allocate(int32_t pool, int64_t size, uint64_t tag);
    void notePeaks(int64_t slot, int64_t size);
    void moveBestFitTo(int32_t pool, int64_t slot, int64_t size);
    void replaceBlock(int32_t pool, int64_t slot, int64_t size, uint64_t tag);
    void freeBlock(int32_t pool, uint64_t block);
    void releaseCachedBlocks(int32_t pool);
    void ensureFrameRoom() const;
    void recordFrame(int32_t pool, int64_t blockCount);
    void swapSlots(int32_t pool, int64_t a, int64_t b);
    int64_t sizeAt(int32_t pool, int64_t slot) const {
        return blockSizes_[pool][slot].load(std::memory_order_relaxed);
    }
    void setSize(int32_t pool, int64_t slot, int64_t size) {
        blockSizes_[pool][slot].store(size, std::memory_order_relaxed);
    }

    uint64_t blocks_[kPoolCount][kSlotCount];  // 0 = empty slot
    // Atomic only so that pooledBytes may read it from another thread.
    std::atomic<int64_t> blockSizes_[kPoolCount][kSlotCount];  // 0 = empty slot
    int64_t blocksInUse_[kPoolCount];                          // slots held by pushed frames
    int64_t frameDepth_;
    int64_t peakHostBlocks_ = 0;
    int64_t largestHostRequest_ = 0;
    int64_t frameBlockCounts_[kSlotCount];
    int32_t framePools_[kSlotCount];
};

// After stacks[0 .. count - 1] ran one pass from the held host blocks
// bases[k] (their peaks reset at its start): gives every stack as many
// cached blocks above its base as the deepest of them used, each as large as
// the largest request any of them made (not the largest block that served
// one: a big block cached from other work would make every stack take fresh
// memory of its size). Any later push of the same work then
// fits the block at its depth without moving or allocating, on whichever
// stack the work falls next time; blocks only ever grow, so passes of other
// kinds keep what they need.
void shareStackGrowth(GrowingMemoryStack* stacks, const int64_t* bases, int64_t count);

// The scope through which code pushes: it pops exactly what it pushed when it
// ends, also when an exception leaves the scope.
class MemoryStackFrame {
public:
    explicit MemoryStackFrame(GrowingMemoryStack* stack) : stack_(stack) {}
    ~MemoryStackFrame();
    MemoryStackFrame(const MemoryStackFrame&) = delete;
    MemoryStackFrame& operator=(const MemoryStackFrame&) = delete;

    void push(uint64_t tag, std::initializer_list<HostPart> parts);
    void pushDevice(uint64_t tag, std::initializer_list<DevicePart> parts);
    void* pushPageLocked(int64_t size, uint64_t tag);

private:
    GrowingMemoryStack* stack_;
    int64_t pushCount_ = 0;
};

}  // namespace lumora
