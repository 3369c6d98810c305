#include "gpu/GpuStartup.h"

#include "gpu/GpuDeviceManager.h"
#include "gpu/KernelSetLimits.h"
#include "gpu/PerformanceSettings.h"
#include "gpu/cuda/CudaFilterKernels.h"
#include "gpu/cuda/CudaMotionKernels.h"
#include "gpu/opencl/OpenClFilterKernels.h"
#include "gpu/opencl/OpenClMotionKernels.h"

namespace lumora {

void startupGpu() {
    if (livePerformanceSettings.gpuEnabled == 0 || gpuDeviceManager != nullptr) return;
    registerCudaFilterKernels();
    registerCudaMotionKernels();
    registerOpenClFilterKernels();
    registerOpenClMotionKernels();
    gpuDeviceManager = new GpuDeviceManager(makeKernelSetLimits, freeKernelSetLimits,
                                            GpuDeviceManager::DetectDevices{});
}

void shutdownGpu() {
    if (gpuDeviceManager != nullptr) {
        delete gpuDeviceManager;
        gpuDeviceManager = nullptr;
    }
    unregisterCudaFilterKernels();
    unregisterCudaMotionKernels();
    unregisterOpenClFilterKernels();
    unregisterOpenClMotionKernels();
}

}  // namespace lumora
