#pragma once

#include <atomic>
#include <cstdint>

#include "engine/foundation/PXCriticalSection.h"
#include "gpu/KernelSetSlots.h"
#include "gpu/KernelTableRegistry.h"
#include "gpu/cuda/CudaKernelProviders.h"
#include "gpu/images/KernelImageCache.h"
#include "gpu/images/KernelImages.h"
#include "gpu/kernels/KernelCatalog.h"
#include "platform/cuda/CudaDriver.h"

namespace lumora {

class GPUCUDAApi;

// One thread's bound kernels of a CUDA kernel set, for the context it was
// built in.
struct CudaKernelTable {
    static constexpr int kMaxKernels = kFilterKernelCount;
    struct ConstantTable {
        uint64_t address = 0;
        uint64_t size = 0;
    };

    uint8_t device = 0;  // the device of every error raised for this table
    uint64_t maxThreads[kMaxKernels] = {};
    cuda::CUfunction functions[kMaxKernels] = {};
    ConstantTable constantTables[kNoiseTableCount];  // filter set only
};

// What tells the two CUDA kernel sets apart.
struct CudaKernelSetDescription {
    const char* className;  // first half of every reported operation name
    const KernelDescription* kernels;
    int kernelCount;
    const KernelImageList* images;
    bool hasNoiseTables;
};

// The work shared by the CUDA filter and motion sets: the provider callbacks
// that hand out the module of the device's compute capability and bind its
// kernels per thread, the thread tables, and the launches. Only 0 counts as
// success from the driver; 700 (an illegal address) also leaves the thread's
// context broken, so that it is destroyed at its release instead of parked.
class CudaKernelSetCore {
public:
    explicit CudaKernelSetCore(const CudaKernelSetDescription& description);
    ~CudaKernelSetCore() = default;
    CudaKernelSetCore(const CudaKernelSetCore&) = delete;
    CudaKernelSetCore& operator=(const CudaKernelSetCore&) = delete;

    // Provider callbacks.
    bool getModuleImage(void** image, uint64_t* size);
    bool onModuleLoaded(uint8_t device, cuda::CUmodule module);
    void onContextDestroyed();
    void attach(uint64_t key) { registry_.attach(key); }
    void detach(uint64_t key) { registry_.detach(key); }
    bool hasImageFor(int major, int minor) const {
        return selectCudaImage(*description_.images, major, minor) >= 0;
    }
    // Frees the unpacked modules.
    void freeImages() { images_.clear(); }

    // Set operations on the calling thread's table.
    void launch(int slot, KernelDim3 grid, KernelDim3 block, const KernelArgumentList& arguments);
    const uint64_t* maxWorkGroupSize();
    void uploadConstantTable(const void* data, int32_t k, uint64_t bytes);

    KernelTableRegistry<CudaKernelTable>& registry() { return registry_; }

private:
    CudaKernelTable& ownTable(const char* operation);
    // Reports and throws a driver result; 700 breaks the context first.
    [[noreturn]] void raiseNative(const CudaKernelTable& table, cuda::CUresult result,
                                  const char* operation, const char* detail);

    CudaKernelSetDescription description_;
    KernelImageCache images_;
    KernelTableRegistry<CudaKernelTable> registry_;
    // Written with the same value by every context creation; read by the
    // launches without a lock.
    std::atomic<GPUCUDAApi*> cudaApi_{nullptr};
};

// The provider callbacks of one set: plain functions, as the interface keeps
// them, that forward to the set's core.
template <CudaKernelSetCore& core>
CUDAKernelImageProvider cudaProviderOf() {
    return {
        [](void** image, uint64_t* size) { return core.getModuleImage(image, size); },
        [](uint8_t device, cuda::CUmodule module) { return core.onModuleLoaded(device, module); },
        [] { core.onContextDestroyed(); },
        [](uint64_t key) { core.attach(key); },
        [](uint64_t key) { core.detach(key); },
        [](int major, int minor) { return core.hasImageFor(major, minor); }};
}

}  // namespace lumora
