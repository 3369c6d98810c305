#include "gpu/GpuDeviceMemory.h"

#include "gpu/GPUApi.h"
#include "gpu/GPUError.h"
#include "gpu/GpuApiPair.h"
#include "gpu/GpuDeviceManager.h"

namespace lumora {

namespace {

int32_t currentApiKind() {
    return gpuDeviceManager != nullptr ? gpuDeviceManager->getCurrentApiKind() : kGpuApiCuda;
}

GPUApi* currentApi() {
    return gpuDeviceManager != nullptr ? gpuDeviceManager->getCurrentApi() : nullptr;
}

// Device memory needs the calling thread's GPU interface; a thread without one
// fails like a thread without a GPU context.
GPUApi& requireCurrentApi() {
    if (GPUApi* api = currentApi()) {
        return *api;
    }
    throw GPUError(GPUError::kNoDevice, false, gekThreadIsNotInitialized);
}

}  // namespace

bool GpuDeviceMemory::currentPacksParts() {
    return currentApiKind() == kGpuApiCuda;
}

uint64_t GpuDeviceMemory::allocate(uint64_t bytes) {
    const uint64_t block = requireCurrentApi().mallocGPU(bytes);
    if (block == 0) {
        // A thread without a context gets 0 without an exception.
        throw GPUError(GPUError::kNoDevice, currentApiKind() == kGpuApiOpenCl,
                       gekThreadIsNotInitialized);
    }
    return block;
}

void GpuDeviceMemory::free(uint64_t block) {
    requireCurrentApi().freeGPU(block);
}

void GpuDeviceMemory::release(uint64_t block) {
    GPUApi* api = currentApi();
    if (api == nullptr) {
        return;  // no interface left: the block went with its context
    }
    try {
        api->freeGPU(block);
    } catch (const GPUError&) {
        // Already reported; the memory goes with the context.
    }
}

bool GpuDeviceMemory::hasInterface(int index) {
    return GpuApiPair[index] != nullptr;
}

bool GpuDeviceMemory::pin(int index, void* block, uint64_t bytes) {
    GPUApi* api = GpuApiPair[index];
    return api != nullptr && api->pinMemory(block, bytes);
}

void GpuDeviceMemory::unpin(int index, void* block) {
    if (GPUApi* api = GpuApiPair[index]) {
        api->unpinMemory(block);
    }
}

bool installGpuDeviceMemory() {
    // Never destroyed: blocks may be freed by other objects' destructors at exit.
    static GpuDeviceMemory* const memory = new GpuDeviceMemory();
    installDeviceMemory(memory);
    return true;
}

}  // namespace lumora
