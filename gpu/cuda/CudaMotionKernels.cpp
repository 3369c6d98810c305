#include "gpu/cuda/CudaMotionKernels.h"

#include "gpu/GpuApiPair.h"
#include "gpu/KernelSetTable.h"
#include "gpu/cuda/CudaKernelProviders.h"

namespace lumora {

namespace {

CudaKernelSetCore setCore({"CudaMotionKernels", kMotionKernels, kMotionKernelCount,
                           &kCudaMotionImages, false});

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
