/*
 * Ties the motion kernel images to the OpenCL provider list and to the kernel set table, with one
 * file-wide core that both the provider row and the singleton's launches work on.
 */
#include "gpu/opencl/OpenClMotionKernels.h"

#include "gpu/GpuApiPair.h"
#include "gpu/KernelSetTable.h"
#include "gpu/opencl/OpenClKernelProviders.h"

namespace lumora {

namespace {

OpenClKernelSetCore setCore({"OpenClMotionKernels", kMotionKernels, kMotionKernelCount,
                             &kOpenClMotionImages, false});

const OCLKernelImageProvider provider = openClProviderOf<setCore>();

}  // namespace

OpenClKernelSetCore& OpenClMotionKernels::core() {
    return setCore;
}

void registerOpenClMotionKernels() {
    registerOCLKernelProvider(provider);
    // Made on the first call and reused by later ones.
    static OpenClMotionKernels* const singleton = new OpenClMotionKernels;
    kernelSetTable.motion[kGpuApiOpenCl] = singleton;
}

void unregisterOpenClMotionKernels() {
    setCore.freeImages();
    unregisterOCLKernelProvider(provider);
}

}  // namespace lumora
