#include "gpu/GpuAllocationTable.h"

#include <mutex>

#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/PXCriticalSection.h"

namespace lumora {

namespace {

constexpr GpuAllocationRecord kUnused = {0, ~uint64_t(0), -1};

struct Table {
    GpuAllocationRecord records[kGpuAllocationDevices][kGpuAllocationRecords];
    Table() { reset(); }
    void reset() {
        for (auto& list : records) {
            for (auto& record : list) record = kUnused;
        }
    }
};

PXCriticalSection tableLock;

Table& table() {
    static Table instance;
    return instance;
}

void recordAllocation(GpuAllocationRecord* list, uint64_t contextKey, uint64_t address,
                      int64_t size) {
    for (int i = 0; i < kGpuAllocationRecords; ++i) {
        if (list[i].address == 0) {
            list[i] = {address, contextKey, size};
            return;
        }
    }
}

// False when the block was never recorded.
bool recordRelease(GpuAllocationRecord* list, uint64_t contextKey, uint64_t address) {
    for (int i = 0; i < kGpuAllocationRecords; ++i) {
        if (list[i].size == -1) return false;
        if (list[i].address == address && list[i].contextKey == contextKey) {
            const bool last = i + 1 == kGpuAllocationRecords || list[i + 1].size == -1;
            list[i] = {0, ~uint64_t(0), last ? -1 : 0};
            return true;
        }
    }
    return false;
}

}  // namespace

void UpdateMallocGPUStats(uint8_t device, uint64_t contextKey, uint64_t address, int64_t size) {
    if (device >= kGpuAllocationDevices) return;
    bool released = true;
    {
        std::lock_guard<PXCriticalSection> guard(tableLock);
        GpuAllocationRecord* list = table().records[device];
        if (size >= 1) {
            recordAllocation(list, contextKey, address, size);
        } else {
            released = recordRelease(list, contextKey, address);
        }
    }
    // Written after the lock is left: the log may take its time.
    if (!released) logError("UpdateMallocGPUStats Error!", "UpdateMallocGPUStats", 291);
}

GpuAllocationRecord gpuAllocationRecord(uint8_t device, int index) {
    std::lock_guard<PXCriticalSection> guard(tableLock);
    return table().records[device][index];
}

void resetGpuAllocationTable() {
    std::lock_guard<PXCriticalSection> guard(tableLock);
    table().reset();
}

}  // namespace lumora
