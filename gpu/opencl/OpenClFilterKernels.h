#pragma once

#include <cstdint>

#include "gpu/KernelSetSlots.h"
#include "gpu/opencl/OpenClKernelSetCore.h"

namespace lumora {

// The filter kernels on OpenCL: KernelSetTable entry 1. Kernels run on the
// calling thread's in-order queue; the three noise tables are read-only
// buffers of the thread's table, bound as computeNoiseMaps' last arguments.
class OpenClFilterKernels final : public FilterKernelSlots<OpenClFilterKernels> {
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
    static OpenClKernelSetCore& core();
};

// Adds the set's provider row and makes the singleton (once) at KernelSetTable
// entry 1; the unregistration frees the unpacked program and removes the row.
void registerOpenClFilterKernels();
void unregisterOpenClFilterKernels();

}  // namespace lumora
