#include "engine/foundation/Malloc.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "engine/foundation/BlockHeader.h"
#include "engine/foundation/DeviceMemory.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/MallocTesting.h"
#include "engine/foundation/PXCriticalSection.h"
#include "platform/GlobalMemory.h"
#include "platform/HeapMemory.h"

namespace lumora {

namespace {

// Raw bytes beyond the request: room to align the block to 32 bytes with at
// least a header's worth of bytes in front of it.
constexpr int64_t kHeaderSpace = 56;
constexpr uintptr_t kBlockAlignment = 32;
// From this size on the heap is bypassed.
constexpr int64_t kLargeBlockSize = 4000000;
constexpr uintptr_t kPageSize = 4096;
// Spare bytes of a page-locked block: room for the page alignment and header.
constexpr int64_t kPageLockedSpare = 8192;
// Requests beyond this cannot be served by any back end; refusing them early
// keeps the size arithmetic below from overflowing.
constexpr int64_t kLargestRequest = INT64_MAX / 2;
// Without anyone to free memory, waiting for ever helps nobody: after these
// retries the failure reaches the caller.
constexpr int kOutOfMemoryRetries = 3;
constexpr std::chrono::milliseconds kRetryPause{20};
constexpr int64_t kNoLimit = INT64_MAX;
constexpr int kApiCount = DeviceMemory::kInterfaceCount;

PXCriticalSection hostAllocatorLock;
PXCriticalSection crtHeapLock;
std::atomic<HostAllocateFn> hostAllocate{nullptr};
std::atomic<bool> allocationsRefused{false};
std::atomic<int64_t> allocationsAllowed{-1};
std::atomic<int64_t> allocationsCounted{0};
std::atomic<HostFreeFn> hostFree{nullptr};
std::atomic<int64_t> pinnedMemoryLimit[kApiCount] = {{kNoLimit}, {kNoLimit}};
std::atomic<int64_t> pinnedBytes[kApiCount] = {{0}, {0}};

// Created on the first page-locked allocation.
PXCriticalSection& pinLock() {
    static PXCriticalSection lock;
    return lock;
}

struct RawBlock {
    void* address;
    int32_t source;
};

bool refusedForTesting() {
    if (allocationsRefused.load(std::memory_order_relaxed)) return true;
    const int64_t counted = allocationsCounted.fetch_add(1, std::memory_order_relaxed);
    const int64_t allowed = allocationsAllowed.load(std::memory_order_relaxed);
    return allowed >= 0 && counted >= allowed;
}

// The back ends in order: host allocator, heap for smaller blocks, global memory.
RawBlock allocateRaw(int64_t size) {
    const uint64_t rawBytes = uint64_t(size + kHeaderSpace);
    if (refusedForTesting()) return {nullptr, kSourceHost};
    if (HostAllocateFn allocate = hostAllocate.load(std::memory_order_acquire)) {
        std::lock_guard<PXCriticalSection> guard(hostAllocatorLock);
        if (void* address = allocate(rawBytes)) {
            return {address, kSourceHost};
        }
    }
    if (size < kLargeBlockSize) {
        std::lock_guard<PXCriticalSection> guard(crtHeapLock);
        if (void* address = heapAllocate(rawBytes)) {
            return {address, kSourceHeap};
        }
    }
    if (void* address = globalAllocate(rawBytes)) {
        return {address, kSourceGlobal};
    }
    return {nullptr, kSourceHeap};
}

void giveBackRaw(const BlockHeader& header) {
    switch (header.source) {
        case kSourceHost: {
            std::lock_guard<PXCriticalSection> guard(hostAllocatorLock);
            hostFree.load(std::memory_order_acquire)(header.rawAddress);
            break;
        }
        case kSourceGlobal:
            globalFree(header.rawAddress);
            break;
        default: {
            std::lock_guard<PXCriticalSection> guard(crtHeapLock);
            heapFree(header.rawAddress);
            break;
        }
    }
}

// Writes the header below the 32-byte boundary that follows at least 24 bytes
// into the raw block.
void* placeBlock(const RawBlock& raw, int64_t size) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(raw.address);
    void* block = reinterpret_cast<void*>((a + kHeaderSpace - 1) & ~(kBlockAlignment - 1));
    new (blockHeaderOf(block)) BlockHeader{raw.source, 0, 0, size, raw.address};
    return block;
}

void showOutOfMemoryBox(int64_t size, uint64_t tag) {
    char message[512];
    std::snprintf(message, sizeof(message),
                  "Lumora (64 bit) cannot get free memory block from the operating system (or "
                  "plug-in host).\n(%i-byte memory block is requested from: %x)\n\nPlease make "
                  "more memory available for application and retry.",
                  int32_t(size), uint32_t(tag));
    showErrorBox("Error!", message, "Malloc", 255);
}

// A request no back end can serve: told once, without retries.
void* refuseRequest(int64_t size, uint64_t tag) {
    if (tag == kMallocMayFail) {
        return nullptr;
    }
    showOutOfMemoryBox(size, tag);
    throw std::bad_alloc();
}

bool validRequest(int64_t size, int64_t spare) {
    return size >= 0 && size <= kLargestRequest - spare;
}

void unpinFrom(BlockHeader& header, void* block, int apiIndex) {
    uint8_t& pinned = pinnedFlag(header, apiIndex);
    if (pinned == 0) {
        return;
    }
    if (DeviceMemory* memory = deviceMemory()) {
        memory->unpin(apiIndex, block);
    }
    // Also without the interface: the registration went with it.
    pinned = 0;
    pinnedBytes[apiIndex].fetch_sub(header.size);
}

// Pins the block with every interface whose pinned total stays below its limit.
void pinWithInterfaces(BlockHeader& header, void* block, int64_t size) {
    const uint64_t pageBytes = (uint64_t(size) + kPageSize - 1) & ~uint64_t(kPageSize - 1);
    DeviceMemory* memory = deviceMemory();
    if (memory == nullptr) {
        return;
    }
    std::lock_guard<PXCriticalSection> guard(pinLock());
    for (int apiIndex = 0; apiIndex < kApiCount; ++apiIndex) {
        // size + pinned < limit, written so that it cannot overflow.
        if (!memory->hasInterface(apiIndex) ||
            size >= pinnedMemoryLimit[apiIndex].load() - pinnedBytes[apiIndex]) {
            continue;
        }
        if (memory->pin(apiIndex, block, pageBytes)) {
            pinnedFlag(header, apiIndex) = 1;
            pinnedBytes[apiIndex].fetch_add(header.size);
        }
    }
}

bool anyInterface() {
    DeviceMemory* memory = deviceMemory();
    return memory != nullptr && (memory->hasInterface(0) || memory->hasInterface(1));
}

}  // namespace

void* Malloc(int64_t size, uint64_t tag) {
    if (!validRequest(size, kHeaderSpace)) {
        return refuseRequest(size, tag);
    }
    for (int attempt = 0;; ++attempt) {
        const RawBlock raw = allocateRaw(size);
        if (raw.address != nullptr) {
            return placeBlock(raw, size);
        }
        if (tag == kMallocMayFail) {
            return nullptr;
        }
        showOutOfMemoryBox(size, tag);
        if (attempt == kOutOfMemoryRetries) {
            throw std::bad_alloc();
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

void Free(void* block) {
    BlockHeader& header = *blockHeaderOf(block);
    unpinFrom(header, block, 0);
    unpinFrom(header, block, 1);
    // The header lives in the raw block: copy it before giving that back.
    giveBackRaw(BlockHeader(header));
}

void* MallocPageLocked(int64_t size, uint64_t tag) {
    if (!anyInterface()) {
        return Malloc(size, tag);
    }
    if (!validRequest(size, kHeaderSpace + kPageLockedSpare)) {
        return refuseRequest(size, tag);
    }
    void* spare = Malloc(size + kPageLockedSpare, tag);
    if (spare == nullptr) {
        return nullptr;
    }
    const BlockHeader header = *blockHeaderOf(spare);
    // The first page boundary at least a header's worth of bytes into the raw
    // block; Free then finds the same source, size and raw address there.
    const uintptr_t a = reinterpret_cast<uintptr_t>(header.rawAddress);
    void* block =
        reinterpret_cast<void*>((a + kPageSize + sizeof(BlockHeader) - 1) & ~(kPageSize - 1));
    BlockHeader* moved = new (blockHeaderOf(block)) BlockHeader(header);
    pinWithInterfaces(*moved, block, size);
    return block;
}

void setHostAllocator(HostAllocateFn allocate, HostFreeFn free) {
    if (allocate == nullptr || free == nullptr) {
        return;
    }
    std::lock_guard<PXCriticalSection> guard(hostAllocatorLock);
    if (hostAllocate.load() != nullptr || hostFree.load() != nullptr) {
        return;
    }
    hostFree.store(free, std::memory_order_release);
    hostAllocate.store(allocate, std::memory_order_release);
}

void setPinnedMemoryLimit(int apiIndex, int64_t bytes) {
    if (apiIndex >= 0 && apiIndex < kApiCount) {
        pinnedMemoryLimit[apiIndex].store(bytes < 0 ? kNoLimit : bytes);
    }
}

void resetHostAllocatorForTesting() {
    std::lock_guard<PXCriticalSection> guard(hostAllocatorLock);
    hostAllocate.store(nullptr);
    hostFree.store(nullptr);
}

int64_t pinnedBytesForTesting(int apiIndex) {
    return pinnedBytes[apiIndex].load();
}

void setPinnedBytesForTesting(int apiIndex, int64_t bytes) {
    pinnedBytes[apiIndex].store(bytes);
}

void refuseAllocationsForTesting(bool refuse) {
    allocationsRefused.store(refuse);
}

void refuseAllocationsAfterForTesting(int64_t allowed) {
    allocationsAllowed.store(-1);
    allocationsCounted.store(0);
    allocationsAllowed.store(allowed);
}

int64_t allocationsCountedForTesting() {
    return allocationsCounted.load();
}

}  // namespace lumora
