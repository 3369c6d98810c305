#pragma once

#include <cstdint>

#include "gpu/PerformanceSettings.h"

namespace lumora {

// Which phase of the best-combination search produced a combination.
enum CombinationKind : int32_t {
    ckCpuOnly = 0,
    ckGpuOnly = 1,
    ckCpuAndGpu = 2,
};

// One combination of CPU worker threads and GPU use; a plain record copied whole.
struct ProcessingResources {
    int32_t kind = ckCpuOnly;  // 0 wherever the record does not come from the search
    uint64_t cpuThreads = 1;   // for cpuThreadCount
    PerformanceSettings performance;

    // kind 0, the live cpuThreadCount and a copy of the live PerformanceSettings.
    static ProcessingResources current();
};

}  // namespace lumora
