#pragma once

#include <cstdint>

#include "gpu/KernelSetSlots.h"
#include "gpu/cuda/CudaKernelSetCore.h"

namespace lumora {

// The motion kernels on the CUDA driver interface: KernelSetTable entry 2.
// Kernels run on the calling thread's current stream.
class CudaMotionKernels final : public MotionKernelSlots<CudaMotionKernels> {
public:
    template <class... A>
    void launch(int slot, Dim grid, Dim block, const A&... arguments) {
        core().launch(slot, grid, block, KernelArgumentList(arguments...));
    }
    const uint64_t* maxWorkGroupSize() override { return core().maxWorkGroupSize(); }

    // The set's provider state and thread tables.
    static CudaKernelSetCore& core();
};

// Adds the set's provider row and makes the singleton (once) at KernelSetTable
// entry 2; the unregistration frees the unpacked modules and removes the row.
void registerCudaMotionKernels();
void unregisterCudaMotionKernels();

}  // namespace lumora
