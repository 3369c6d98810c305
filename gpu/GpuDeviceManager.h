#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/PXCriticalSection.h"
#include "gpu/DeviceKernelLimits.h"
#include "gpu/PerformanceSettings.h"

namespace lumora {

class GPUApi;
class GrowingMemoryStack;

// Decides which thread may use which GPU. It keeps two GPU slots per usable
// device (slot i serves device i mod deviceCount at level i div deviceCount),
// the context parked in each slot between uses, each slot's memory stack and
// launch limits, the per-device memory budgets, and the settings that enable
// devices and share their memory. The engine reaches it only through
// gpuDeviceManager; the operations are virtual so that the engine's GPU paths
// can run against a stand-in manager.
//
// Silent means: a GPUError raised inside (already reported) is swallowed and
// the operation gives false or nothing; otherwise it is thrown on.
class GpuDeviceManager {
public:
    static constexpr int kMaxDevices = PerformanceSettings::kMaxDevices;
    static constexpr int kMaxSlots = 2 * kMaxDevices;
    // Capacity of a display-name buffer: a device name and " #nn".
    static constexpr int kDisplayNameSize = 136;

    // A manager over the devices that detection wrote into
    // livePerformanceSettings (deviceCount, cudaDeviceCount, nativeDeviceIndex;
    // at most 16 are kept) and whose interfaces stand in GpuApiPair. The
    // manager owns those interfaces and deletes them at the end.
    GpuDeviceManager(MakeLimitsFunction makeLimits, FreeLimitsFunction freeLimits);
    // Runs the device detection first (detectGpuDevices), then as above:
    // the manager of the GPU start-up.
    struct DetectDevices {};
    GpuDeviceManager(MakeLimitsFunction makeLimits, FreeLimitsFunction freeLimits, DetectDevices);
    virtual ~GpuDeviceManager();
    GpuDeviceManager(const GpuDeviceManager&) = delete;
    GpuDeviceManager& operator=(const GpuDeviceManager&) = delete;

    // Gives the calling thread the first free slot of an enabled device below
    // the level limit (0: contextsPerDevice of the live settings), with its
    // memory stack and API kind (0 CUDA, 1 OpenCL); the thread's context on
    // the slot's device is current afterwards. False when the thread holds a
    // slot already or none is free, and (silent) on a GPUError.
    virtual bool acquireSlot(GrowingMemoryStack** memoryStack, int32_t* apiKind, int64_t levelLimit,
                             bool silent);
    // Ends the calling thread's use of its slot, parking the context in it
    // (nothing without a slot). The slot is free afterwards whatever fails.
    virtual void releaseSlot(bool silent);
    // Like releaseSlot, but destroys the slot's context instead of parking
    // it, for a context that a failure may have left unusable; the next
    // thread on the slot creates a new one.
    virtual void releaseSlotDestroyingContext(bool silent);

    // Device index of the calling thread's slot, -1 without a slot.
    virtual int64_t getCurrentDevice();
    // API kind of the calling thread's slot; 0 without a slot.
    virtual int32_t getCurrentApiKind();
    // Entry getCurrentApiKind() of GpuApiPair.
    virtual GPUApi* getCurrentApi();
    // Device bytes the calling thread may use on its slot's device; 0 without a slot.
    virtual uint64_t getMemoryBudget();
    // Launch limits of the calling thread's slot, null without a slot.
    virtual const DeviceKernelLimits* getCurrentDeviceLimits();
    // Memory the device offers before the percent is applied.
    virtual uint64_t getAvailableMemory(int device);
    // The device's display name (its name, with " #" and its rank when
    // several usable devices share it) into a kDisplayNameSize buffer.
    virtual void getDeviceDisplayName(int device, char* buffer);

    // True when the settings are live on return; false when they wait for the
    // release of the last busy slot (or failed silently). The detected device
    // fields of the live settings are kept whatever the new record holds.
    virtual bool applySettings(const PerformanceSettings& settings, bool silent);
    // Destroys every parked context now, or at the release of the last busy slot.
    virtual void releaseAllContexts(bool silent);

    // The "GPUDevices" text of the settings with the usable devices' display names.
    void settingsToString(std::string* text, const PerformanceSettings& settings);
    void settingsFromString(const std::string& text, PerformanceSettings* settings,
                            const int32_t* defaultPercents);

    // Bookkeeping seen from outside (tests, diagnostics).
    uint64_t slotCount() const { return slotCount_; }
    uint64_t idleSlotCount();
    int32_t pendingState();
    uint64_t parkedContext(int slot);
    uint64_t slotOwner(int slot);

protected:
    // A stand-in with no devices that owns no interfaces (engine tests).
    GpuDeviceManager();

private:
    struct GpuSlot {
        uint64_t ownerThreadId = 0;
        uint64_t parkedContext = 0;
        GrowingMemoryStack* memoryStack = nullptr;
        DeviceKernelLimits* limits = nullptr;
    };

    void takeDetectedDevices(MakeLimitsFunction makeLimits, FreeLimitsFunction freeLimits);
    int deviceOf(int slot) const { return slot % deviceCount_; }
    int apiKindOf(int device) const;
    GPUApi* apiOf(int device) const;
    int findOwnSlotLocked();
    int findFreeSlotLocked(uint64_t levelLimit);
    void giveBackSlotLocked(int slot, uint64_t parkedKey);
    void makeLimitsOnAcquire(int slot, int device);
    void releaseSlotWith(bool silent, bool destroyContext);
    void finishRelease(int slot, uint64_t parkedKey, bool silent);
    void destroyParkedContextsLocked();
    void settleLiveSettings(PerformanceSettings* settings) const;
    std::vector<std::string> displayNames();

    PXCriticalSectionChecked lock_;
    int deviceCount_ = 0;
    uint64_t slotCount_ = 0;
    uint64_t idleSlotCount_ = 0;
    GpuSlot slots_[kMaxSlots];
    int64_t memoryBudget_[kMaxDevices];
    MakeLimitsFunction makeLimits_ = nullptr;
    FreeLimitsFunction freeLimits_ = nullptr;
    PerformanceSettings pendingSettings_;
    int32_t pending_ = 0;
    bool ownsInterfaces_ = false;
};

// The one process-wide manager; null while the GPU layer is not running.
extern GpuDeviceManager* gpuDeviceManager;

}  // namespace lumora
