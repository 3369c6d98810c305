#pragma once

// A device manager whose calling thread always holds a slot with the given
// API kind, interface and launch limits, installed for a test's scope.

#include "gpu/DeviceKernelLimits.h"
#include "gpu/GpuDeviceManager.h"

namespace lumora::test {

class SlotStandIn : public GpuDeviceManager {
public:
    SlotStandIn(int32_t apiKind, GPUApi* api, const DeviceKernelLimits& limits)
        : apiKind_(apiKind), api_(api), limits_(limits), previous_(gpuDeviceManager) {
        gpuDeviceManager = this;
    }
    ~SlotStandIn() override { gpuDeviceManager = previous_; }

    bool acquireSlot(GrowingMemoryStack**, int32_t*, int64_t, bool) override { return false; }
    void releaseSlot(bool) override {}
    int64_t getCurrentDevice() override { return 0; }
    int32_t getCurrentApiKind() override { return apiKind_; }
    GPUApi* getCurrentApi() override { return api_; }
    uint64_t getMemoryBudget() override { return 0; }
    const DeviceKernelLimits* getCurrentDeviceLimits() override { return &limits_; }
    bool applySettings(const PerformanceSettings&, bool) override { return true; }
    void releaseAllContexts(bool) override {}

    DeviceKernelLimits& limits() { return limits_; }

private:
    int32_t apiKind_;
    GPUApi* api_;
    DeviceKernelLimits limits_;
    GpuDeviceManager* previous_;
};

}  // namespace lumora::test
