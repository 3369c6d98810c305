#pragma once

#include <cstdint>
#include <string>

namespace lumora {

struct ProcessorCounts {
    int64_t logicalProcessors = 1;
    int64_t physicalCores = 0;  // 0 when the topology is unknown
};

// Distinct (physical package, core) pairs among the cpuN folders under
// cpuRoot (normally "/sys/devices/system/cpu"); 0 when none can be read.
int64_t countPhysicalCores(const std::string& cpuRoot);

// Online logical processors, at least 1.
int64_t countLogicalProcessors();

// The counts of this machine, or the override when one is set.
ProcessorCounts queryProcessorCounts();

// Lets tests stand in another machine; null removes the override.
void setProcessorCountsOverride(const ProcessorCounts* counts);

}  // namespace lumora
