#pragma once

// A device manager whose calling thread always holds a slot with the given
// API kind, interface and launch limits, installed for a test's scope. Once
// offered a slot stack, acquireSlot hands it out (one holder at a time).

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

    bool acquireSlot(GrowingMemoryStack** stack, int32_t* apiKind, int64_t, bool) override {
        if (slotStack_ == nullptr || held_) return false;
        held_ = true;
        *stack = slotStack_;
        *apiKind = apiKind_;
        return true;
    }
    void releaseSlot(bool) override { held_ = false; }
    int64_t getCurrentDevice() override { return 0; }
    int32_t getCurrentApiKind() override { return apiKind_; }
    GPUApi* getCurrentApi() override { return api_; }
    uint64_t getMemoryBudget() override { return budget_; }
    const DeviceKernelLimits* getCurrentDeviceLimits() override { return &limits_; }
    bool applySettings(const PerformanceSettings&, bool) override { return true; }
    void releaseAllContexts(bool) override {}

    DeviceKernelLimits& limits() { return limits_; }
    // The device bytes getMemoryBudget reports (0 unless set).
    void setMemoryBudget(uint64_t bytes) { budget_ = bytes; }
    // Lets acquireSlot hand out a slot with this device memory stack.
    void offerSlot(GrowingMemoryStack* stack) { slotStack_ = stack; }
    bool slotHeld() const { return held_; }

private:
    int32_t apiKind_;
    GPUApi* api_;
    DeviceKernelLimits limits_;
    GpuDeviceManager* previous_;
    uint64_t budget_ = 0;
    GrowingMemoryStack* slotStack_ = nullptr;
    bool held_ = false;
};

}  // namespace lumora::test
