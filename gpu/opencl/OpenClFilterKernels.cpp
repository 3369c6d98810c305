#include "gpu/opencl/OpenClFilterKernels.h"

#include "gpu/GpuApiPair.h"
#include "gpu/KernelSetTable.h"
#include "gpu/opencl/OpenClKernelProviders.h"

namespace lumora {

namespace {

OpenClKernelSetCore setCore({"OpenClFilterKernels", kFilterKernels, kFilterKernelCount,
                             &kOpenClFilterImages, true});

const OCLKernelImageProvider provider = openClProviderOf<setCore>();

}  // namespace

OpenClKernelSetCore& OpenClFilterKernels::core() {
    return setCore;
}

void registerOpenClFilterKernels() {
    registerOCLKernelProvider(provider);
    static OpenClFilterKernels* const singleton = new OpenClFilterKernels;
    kernelSetTable.filter[kGpuApiOpenCl] = singleton;
}

void unregisterOpenClFilterKernels() {
    setCore.freeImages();
    unregisterOCLKernelProvider(provider);
}

}  // namespace lumora
