#pragma once

#include <cstdint>

#include "gpu/KernelSetSlots.h"
#include "gpu/cuda/CudaKernelSetCore.h"

namespace lumora {

// The filter kernels on the CUDA driver interface: KernelSetTable entry 0.
// Kernels run on the calling thread's current stream; the three noise tables
// are constant objects of the module.
class CudaFilterKernels final : public FilterKernelSlots<CudaFilterKernels> {
public:
    template <class... A>
    void launch(int slot, Dim grid, Dim block, const A&... arguments) {
        core().launch(slot, grid, block, KernelArgumentList(arguments...));
    }
    const uint64_t* maxWorkGroupSize() override { return core().maxWorkGroupSize(); }
    void uploadConstantTable(const void* data, int32_t k, uint64_t bytes) override {
        core().uploadConstantTable(data, k, bytes);
    }

    // The set's provider state and thread tables.
    static CudaKernelSetCore& core();
};

// Adds the set's provider row and makes the singleton (once) at KernelSetTable
// entry 0; the unregistration frees the unpacked modules and removes the row.
void registerCudaFilterKernels();
void unregisterCudaFilterKernels();

}  // namespace lumora
