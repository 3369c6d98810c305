#pragma once

// The calling thread holding a slot on the portable CPU runtime for a test's
// scope: the OpenCL kernel sets registered, an interface (of the test's own
// class, so that a test may subclass it) installed in GpuApiPair with a
// context on device 0, and a slot stand-in with the device's launch limits.
// ready() is false when the runtime is absent (the test then skips).

#include <memory>

#include "GpuSlotStandIn.h"
#include "GpuTestSupport.h"
#include "gpu/GpuApiPair.h"
#include "gpu/KernelSetLimits.h"
#include "gpu/opencl/GPUOpenCLApi.h"
#include "gpu/opencl/OpenClFilterKernels.h"
#include "gpu/opencl/OpenClMotionKernels.h"
#include "opencl/OpenClTestSupport.h"

namespace lumora::test {

template <class Api = GPUOCLApi>
class PoclSlot {
public:
    PoclSlot() {
        if (!selectPocl()) return;
        policy_ = std::make_unique<ScopedDevicePolicy>(poclDevicePolicy());
        registerOpenClFilterKernels();
        registerOpenClMotionKernels();
        api = std::make_unique<Api>();
        entry_ = std::make_unique<ScopedApiEntry>(kGpuApiOpenCl, api.get());
        api->init();
        api->createContext(0, false);
        DeviceKernelLimits* limits = makeKernelSetLimits(kGpuApiOpenCl);
        slot = std::make_unique<SlotStandIn>(kGpuApiOpenCl, api.get(), *limits);
        freeKernelSetLimits(limits);
    }
    ~PoclSlot() {
        if (!api) return;
        slot.reset();
        api->destroyContext();
        entry_.reset();
        api.reset();
        unregisterOpenClFilterKernels();
        unregisterOpenClMotionKernels();
    }
    PoclSlot(const PoclSlot&) = delete;
    PoclSlot& operator=(const PoclSlot&) = delete;

    bool ready() const { return slot != nullptr; }

    std::unique_ptr<Api> api;
    std::unique_ptr<SlotStandIn> slot;

private:
    std::unique_ptr<ScopedDevicePolicy> policy_;
    std::unique_ptr<ScopedApiEntry> entry_;
};

}  // namespace lumora::test
