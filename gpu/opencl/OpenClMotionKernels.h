#pragma once

#include <cstdint>

#include "gpu/KernelSetSlots.h"
#include "gpu/opencl/OpenClKernelSetCore.h"

namespace lumora {

// The motion kernels on OpenCL: KernelSetTable entry 3. Kernels run on the
// calling thread's in-order queue.
class OpenClMotionKernels final : public MotionKernelSlots<OpenClMotionKernels> {
public:
    template <class... A>
    void launch(int slot, Dim grid, Dim block, const A&... arguments) {
        core().launch(slot, grid, block, KernelArgumentList(arguments...));
    }
    const uint64_t* maxWorkGroupSize() override { return core().maxWorkGroupSize(); }

    // The set's provider state and thread tables.
    static OpenClKernelSetCore& core();
};

// Adds the set's provider row and makes the singleton (once) at KernelSetTable
// entry 3; the unregistration frees the unpacked program and removes the row.
void registerOpenClMotionKernels();
void unregisterOpenClMotionKernels();

}  // namespace lumora
