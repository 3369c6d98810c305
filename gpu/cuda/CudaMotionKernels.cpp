#include "gpu/cuda/CudaMotionKernels.h"

#include "gpu/GpuApiPair.h"
#include "gpu/KernelSetTable.h"
#include "gpu/cuda/CudaKernelProviders.h"

namespace lumora {

namespace {

CudaKernelSetCore setCore({"CudaMotionKernels", kMotionKernels, kMotionKernelCount,
                           &kCudaMotionImages, false});

const CUDAKernelImageProvider provider = cudaProviderOf<setCore>();

}  // namespace

CudaKernelSetCore& CudaMotionKernels::core() {
    return setCore;
}

void registerCudaMotionKernels() {
    registerCUDAKernelProvider(provider);
    static CudaMotionKernels* const singleton = new CudaMotionKernels;
    kernelSetTable.motion[kGpuApiCuda] = singleton;
}

void unregisterCudaMotionKernels() {
    setCore.freeImages();
    unregisterCUDAKernelProvider(provider);
}

}  // namespace lumora
