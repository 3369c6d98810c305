#include "engine/foundation/ProcessorDetection.h"

#include <algorithm>

#include "platform/ProcessorTopology.h"

namespace lumora {

std::atomic<int64_t> cpuThreadCount{1};
int64_t processorCoreCount = 1;

namespace {
constexpr int64_t kMaxCpuThreads = 32;
}

void detectProcessorCores() {
    const ProcessorCounts counts = queryProcessorCounts();
    const int64_t cores =
        counts.physicalCores > 0 ? counts.physicalCores : counts.logicalProcessors;
    processorCoreCount = cores;
    cpuThreadCount = std::clamp<int64_t>(cores, 1, kMaxCpuThreads);
}

}  // namespace lumora
