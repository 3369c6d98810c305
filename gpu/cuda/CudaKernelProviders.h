#pragma once

#include <cstdint>

#include "platform/cuda/CudaDriver.h"

namespace lumora {

// One row of the CUDA kernel-provider table: the callbacks through which a
// kernel set hands its module image to each new context and keeps its
// per-thread kernel table in step with the context.
struct CUDAKernelImageProvider {
    // The unpacked module for the calling thread's device; false when none.
    bool (*getModuleImage)(void** image, uint64_t* size);
    // The module was loaded into the new context; false refuses it.
    bool (*onModuleLoaded)(uint8_t device, cuda::CUmodule module);
    // The calling thread's context is about to unload its modules.
    void (*onContextDestroyed)();
    // The context of the key became current on / was parked by the calling thread.
    void (*attach)(uint64_t contextKey);
    void (*detach)(uint64_t contextKey);
    // The set holds a module for a device of compute capability major.minor
    // (asked by testDevice); null: the row takes any device.
    bool (*hasImageFor)(int major, int minor);

    bool operator==(const CUDAKernelImageProvider& other) const {
        return getModuleImage == other.getModuleImage && onModuleLoaded == other.onModuleLoaded &&
               onContextDestroyed == other.onContextDestroyed && attach == other.attach &&
               detach == other.detach && hasImageFor == other.hasImageFor;
    }
};

// Up to 16 rows in registration order; row j's module is entry j of a context.
struct CUDAKernelProviderTable {
    static constexpr int kMaxRows = 16;
    CUDAKernelImageProvider rows[kMaxRows];
    int32_t rowCount;
};

// Appends a row; false (nothing changed) when the table is full.
bool registerCUDAKernelProvider(const CUDAKernelImageProvider& provider);
// Removes every row equal in all six callbacks, closing the gap in order.
void unregisterCUDAKernelProvider(const CUDAKernelImageProvider& provider);
// A copy of the table as it stands (contexts use the rows of their creation).
CUDAKernelProviderTable cudaKernelProviders();

}  // namespace lumora
