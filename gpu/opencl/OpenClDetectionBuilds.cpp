#include "gpu/opencl/OpenClDetectionBuilds.h"

#include <atomic>

namespace lumora {

namespace {

std::atomic<bool> detectionBuilds{true};

}  // namespace

bool openClDetectionBuildsPrograms() {
    return detectionBuilds.load();
}

void setOpenClDetectionBuildsPrograms(bool builds) {
    detectionBuilds.store(builds);
}

}  // namespace lumora
