#include "ui/preferences/ProcessingResources.h"

#include "engine/foundation/ProcessorDetection.h"

namespace lumora {

ProcessingResources ProcessingResources::current() {
    ProcessingResources resources;
    resources.kind = ckCpuOnly;
    const int64_t threads = cpuThreadCount;
    resources.cpuThreads = uint64_t(threads);
    resources.performance = livePerformanceSettings;
    return resources;
}

}  // namespace lumora
