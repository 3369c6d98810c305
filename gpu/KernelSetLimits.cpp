#include "gpu/KernelSetLimits.h"

#include "gpu/FilterKernelSet.h"
#include "gpu/GPUApi.h"
#include "gpu/GPUError.h"
#include "gpu/GpuApiPair.h"
#include "gpu/KernelSetTable.h"
#include "gpu/MotionKernelSet.h"

namespace lumora {

DeviceKernelLimits* makeKernelSetLimits(int32_t apiKind) {
    FilterKernelSet* filter = filterKernelSet(apiKind);
    MotionKernelSet* motion = motionKernelSet(apiKind);
    GPUApi* api = filter != nullptr && motion != nullptr ? GpuApiPair[apiKind] : nullptr;
    if (api == nullptr) {
        raiseGPUError(GPUError(GPUError::kNoDevice, apiKind == kGpuApiOpenCl, gekNotInitialized),
                      "makeKernelSetLimits");
    }
    KernelLimitInputs inputs{};
    inputs.apiKind = apiKind;
    inputs.deviceVersion = api->getDeviceVersion();
    inputs.filterMaxima = filter->maxWorkGroupSize();
    inputs.motionMaxima = motion->maxWorkGroupSize();
    return new DeviceKernelLimits(computeDeviceKernelLimits(inputs));
}

void freeKernelSetLimits(DeviceKernelLimits* limits) {
    delete limits;
}

}  // namespace lumora
