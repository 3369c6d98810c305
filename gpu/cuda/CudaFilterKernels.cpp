#include "gpu/cuda/CudaFilterKernels.h"

#include "gpu/GpuApiPair.h"
#include "gpu/KernelSetTable.h"
#include "gpu/cuda/CudaKernelProviders.h"

namespace lumora {

namespace {

CudaKernelSetCore setCore({"CudaFilterKernels", kFilterKernels, kFilterKernelCount,
                           &kCudaFilterImages, true});

const CUDAKernelImageProvider provider = cudaProviderOf<setCore>();

}  // namespace

CudaKernelSetCore& CudaFilterKernels::core() {
    return setCore;
}

void registerCudaFilterKernels() {
    registerCUDAKernelProvider(provider);
    static CudaFilterKernels* const singleton = new CudaFilterKernels;
    kernelSetTable.filter[kGpuApiCuda] = singleton;
}

void unregisterCudaFilterKernels() {
    setCore.freeImages();
    unregisterCUDAKernelProvider(provider);
}

}  // namespace lumora
