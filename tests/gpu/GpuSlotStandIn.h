#pragma once

// A device manager whose calling thread always holds a slot with the given
// API kind, interface and launch limits, installed for a test's scope. Once
// offered a memory stack, acquireSlot hands it out to one holder at a time
// and the calls are counted.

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

    bool acquireSlot(GrowingMemoryStack** stack, int32_t* apiKind, int64_t levelLimit,
                     bool) override {
        if (offeredStack_ == nullptr || held_) return false;
        held_ = true;
        ++acquired;
        lastLevelLimit = levelLimit;
        *stack = offeredStack_;
        *apiKind = apiKind_;
        return true;
    }
    void releaseSlot(bool) override {
        if (held_) ++released;
        held_ = false;
    }
    void releaseSlotDestroyingContext(bool) override {
        if (held_) ++releasedDestroying;
        held_ = false;
    }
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
    // The slot's memory stack; null: acquireSlot finds no free slot.
    void offerSlot(GrowingMemoryStack* stack) { offeredStack_ = stack; }
    bool slotHeld() const { return held_; }

    int acquired = 0;
    int released = 0;
    int releasedDestroying = 0;
    int64_t lastLevelLimit = 0;

private:
    int32_t apiKind_;
    GPUApi* api_;
    DeviceKernelLimits limits_;
    GpuDeviceManager* previous_;
    uint64_t budget_ = 0;
    GrowingMemoryStack* offeredStack_ = nullptr;
    bool held_ = false;
};

}  // namespace lumora::test
