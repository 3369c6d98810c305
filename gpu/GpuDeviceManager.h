#pragma once

#include <cstdint>

namespace lumora {

class GPUApi;
class GrowingMemoryStack;
struct DeviceKernelLimits;
struct PerformanceSettings;

// Decides which thread may use which GPU: hands out GPU slots (a device, its
// context and the slot's device memory stack) and keeps the live settings.
// The engine reaches it only through gpuDeviceManager; the operations are
// virtual so that the engine's GPU paths can run against a stand-in manager.
class GpuDeviceManager {
public:
    virtual ~GpuDeviceManager() = default;

    // Gives the calling thread the first free slot of an enabled device below
    // the level limit (0: contextsPerDevice of the live settings), with its
    // memory stack and API kind (0 CUDA, 1 OpenCL). False when the thread holds
    // a slot already or none is free; with swallowErrors a GPUError while
    // creating the context also gives false.
    virtual bool acquireSlot(GrowingMemoryStack** memoryStack, int32_t* apiKind, int64_t levelLimit,
                             bool swallowErrors) = 0;
    // Ends the calling thread's use of its slot (nothing without a slot).
    virtual void releaseSlot(bool swallowErrors) = 0;

    // Device index of the calling thread's slot, -1 without a slot.
    virtual int64_t getCurrentDevice() = 0;
    // API kind of the calling thread's slot; 0 without a slot.
    virtual int32_t getCurrentApiKind() = 0;
    // Entry getCurrentApiKind() of GpuApiPair.
    virtual GPUApi* getCurrentApi() = 0;
    // Device bytes the calling thread may use on its slot's device; 0 without a slot.
    virtual uint64_t getMemoryBudget() = 0;
    // Launch limits of the calling thread's slot, null without a slot.
    virtual const DeviceKernelLimits* getCurrentDeviceLimits() = 0;

    // True when the settings are live on return; false when they wait for the
    // release of the last busy slot (or failed silently).
    virtual bool applySettings(const PerformanceSettings& settings, bool silent) = 0;
    // Destroys every parked context now, or at the release of the last busy slot.
    virtual void releaseAllContexts(bool silent) = 0;
};

// The one process-wide manager; null while the GPU layer is not running.
extern GpuDeviceManager* gpuDeviceManager;

}  // namespace lumora
