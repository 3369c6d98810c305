#include "gpu/opencl/OpenClFilterKernels.h"

#include "gpu/GpuApiPair.h"
#include "gpu/KernelSetTable.h"
#include "gpu/opencl/OpenClKernelProviders.h"

namespace lumora {

namespace {

OpenClKernelSetCore setCore({"OpenClFilterKernels", kFilterKernels, kFilterKernelCount,
                             &kOpenClFilterImages, true});

bool hasBinary(uint8_t device) {
    return setCore.hasBinary(device);
}
bool getBinary(const void** binary, uint64_t* length) {
    return setCore.getBinary(binary, length);
}
bool onProgramBuilt(uint8_t device, cl_device_id deviceId, cl_program program) {
    return setCore.onProgramBuilt(device, deviceId, program);
}
void release() {
    setCore.release();
}
void attach(uint64_t key) {
    setCore.attach(key);
}
void detach(uint64_t key) {
    setCore.detach(key);
}

const OCLKernelImageProvider provider = {hasBinary, getBinary, onProgramBuilt,
                                         release,   attach,    detach};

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
