#pragma once

#include <cstdint>

namespace lumora {

// The bookkeeping of device allocations: per device index (the native index
// without the OpenCL flag; CUDA and OpenCL device n share a list, the context
// key keeps them apart) 1024 records of {address, context key, size}.
// Address 0 marks a free record; size -1 a record never used, which ends the
// used part of the list; size 0 a hole left by a release.
struct GpuAllocationRecord {
    uint64_t address;
    uint64_t contextKey;
    int64_t size;
};

constexpr int kGpuAllocationDevices = 16;
constexpr int kGpuAllocationRecords = 1024;

// A size of 1 or more records an allocation in the first free record (nothing
// when all are in use); a size below 1 releases the record of that address
// and key, writing "UpdateMallocGPUStats Error!" to the error log when there
// is none. Device indexes of 16 or more are not kept. Never throws.
void UpdateMallocGPUStats(uint8_t device, uint64_t contextKey, uint64_t address, int64_t size);

// A copy of one record, for tests and diagnostics.
GpuAllocationRecord gpuAllocationRecord(uint8_t device, int index);
// Puts every record back to {0, all ones, -1}.
void resetGpuAllocationTable();

}  // namespace lumora
