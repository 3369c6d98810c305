#include "gpu/cuda/CudaFilterKernels.h"

#include "gpu/GpuApiPair.h"
#include "gpu/KernelSetTable.h"
#include "gpu/cuda/CudaKernelProviders.h"

namespace lumora {

namespace {

CudaKernelSetCore setCore({"CudaFilterKernels", kFilterKernels, kFilterKernelCount,
                           &kCudaFilterImages, true});

bool getModuleImage(void** image, uint64_t* size) {
    return setCore.getModuleImage(image, size);
}
bool onModuleLoaded(uint8_t device, cuda::CUmodule module) {
    return setCore.onModuleLoaded(device, module);
}
void onContextDestroyed() {
    setCore.onContextDestroyed();
}
void attach(uint64_t key) {
    setCore.attach(key);
}
void detach(uint64_t key) {
    setCore.detach(key);
}

const CUDAKernelImageProvider provider = {getModuleImage, onModuleLoaded, onContextDestroyed,
                                          attach, detach};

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
