#include "gpu/GpuDeviceManager.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/foundation/Atomics.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "gpu/GPUApi.h"
#include "gpu/GPUError.h"
#include "gpu/GpuApiPair.h"
#include "gpu/GpuDeviceDetection.h"
#include "gpu/GpuFaultInjection.h"
#include "gpu/GpuSettingsText.h"

namespace lumora {

GpuDeviceManager* gpuDeviceManager = nullptr;

namespace {

using Guard = std::lock_guard<PXCriticalSectionChecked>;

constexpr uint64_t kUnknownFree = ~uint64_t(0);

uint64_t self() {
    return currentThreadId();
}

}  // namespace

GpuDeviceManager::GpuDeviceManager() {
    std::fill(std::begin(memoryBudget_), std::end(memoryBudget_), -1);
}

GpuDeviceManager::GpuDeviceManager(MakeLimitsFunction makeLimits, FreeLimitsFunction freeLimits)
    : GpuDeviceManager() {
    takeDetectedDevices(makeLimits, freeLimits);
}

GpuDeviceManager::GpuDeviceManager(MakeLimitsFunction makeLimits, FreeLimitsFunction freeLimits,
                                   DetectDevices)
    : GpuDeviceManager() {
    detectGpuDevices();
    takeDetectedDevices(makeLimits, freeLimits);
}

void GpuDeviceManager::takeDetectedDevices(MakeLimitsFunction makeLimits,
                                           FreeLimitsFunction freeLimits) {
    makeLimits_ = makeLimits;
    freeLimits_ = freeLimits;
    ownsInterfaces_ = true;
    // The tables hold 16 devices; detection keeps no more.
    deviceCount_ = std::min<int>(livePerformanceSettings.deviceCount, kMaxDevices);
    slotCount_ = idleSlotCount_ = 2 * uint64_t(deviceCount_);
    for (uint64_t i = 0; i < slotCount_; ++i) slots_[i].memoryStack = new GrowingMemoryStack();
}

GpuDeviceManager::~GpuDeviceManager() {
    {
        Guard guard(lock_);
        for (uint64_t i = 0; i < slotCount_; ++i) {
            if (slots_[i].ownerThreadId != 0 || slots_[i].parkedContext == 0) continue;
            try {
                // One slot at a time, so that a failure does not stop the others.
                const uint64_t key = slots_[i].parkedContext;
                slots_[i].parkedContext = 0;
                slots_[i].ownerThreadId = self();
                GPUApi* api = apiOf(deviceOf(int(i)));
                try {
                    api->acquireContext(key);
                } catch (const GPUError&) {
                    slots_[i].parkedContext = key;
                    throw;
                }
                slots_[i].memoryStack->releaseCachedBlocks();
                api->destroyContext();
            } catch (const GPUError&) {
                // Reported; the context goes with its interface.
            }
            slots_[i].ownerThreadId = 0;
        }
    }
    for (uint64_t i = 0; i < slotCount_; ++i) {
        if (slots_[i].limits != nullptr && freeLimits_ != nullptr) freeLimits_(slots_[i].limits);
        delete slots_[i].memoryStack;
    }
    if (ownsInterfaces_) {
        delete GpuApiPair[1];
        GpuApiPair[1] = nullptr;
        delete GpuApiPair[0];
        GpuApiPair[0] = nullptr;
    }
}

int GpuDeviceManager::apiKindOf(int device) const {
    return device >= livePerformanceSettings.cudaDeviceCount ? 1 : 0;
}

GPUApi* GpuDeviceManager::apiOf(int device) const {
    return GpuApiPair[apiKindOf(device)];
}

int GpuDeviceManager::findOwnSlotLocked() {
    const uint64_t thread = self();
    for (uint64_t i = 0; i < slotCount_; ++i) {
        if (slots_[i].ownerThreadId == thread) return int(i);
    }
    return -1;
}

int GpuDeviceManager::findFreeSlotLocked(uint64_t levelLimit) {
    for (uint64_t i = 0; i < slotCount_; ++i) {
        const int device = deviceOf(int(i));
        const uint64_t level = i / uint64_t(deviceCount_);
        if (livePerformanceSettings.deviceEnabled[device] != 0 && level < levelLimit &&
            slots_[i].ownerThreadId == 0) {
            return int(i);
        }
    }
    return -1;
}

void GpuDeviceManager::giveBackSlotLocked(int slot, uint64_t parkedKey) {
    slots_[slot].parkedContext = parkedKey;
    slots_[slot].ownerThreadId = 0;
    ++idleSlotCount_;
}

bool GpuDeviceManager::acquireSlot(GrowingMemoryStack** memoryStack, int32_t* apiKind,
                                   int64_t levelLimit, bool silent) {
    *memoryStack = nullptr;
    *apiKind = 0;
    const uint64_t limit =
        levelLimit > 0 ? uint64_t(levelLimit) : livePerformanceSettings.contextsPerDevice;
    int slot = -1;
    uint64_t parked = 0;
    {
        Guard guard(lock_);
        if (idleSlotCount_ == 0 || findOwnSlotLocked() >= 0) return false;
        slot = findFreeSlotLocked(limit);
        if (slot < 0) return false;
        parked = slots_[slot].parkedContext;
        slots_[slot].parkedContext = 0;
        --idleSlotCount_;
        slots_[slot].ownerThreadId = self();
    }
    const int device = deviceOf(slot);
    GPUApi* api = apiOf(device);
    try {
        if (api == nullptr) {
            raiseGPUError(GPUError(GPUError::kNoDevice, apiKindOf(device) == 1, gekNotInitialized),
                          "GpuDeviceManager::acquireSlot");
        }
        if (parked != 0) {
            api->acquireContext(parked);
        } else {
            api->createContext(livePerformanceSettings.nativeDeviceIndex[device], false);
        }
    } catch (const GPUError& error) {
        // A key that names no context any more would fail every later acquire.
        const uint64_t keep = error.kind() == gekInvalidGPUContext ? 0 : parked;
        Guard guard(lock_);
        giveBackSlotLocked(slot, keep);
        if (silent) return false;
        throw;
    }
    try {
        makeLimitsOnAcquire(slot, device);
    } catch (const GPUError&) {
        // The context is current on this thread: park it before the slot goes back.
        uint64_t key = 0;
        try {
            api->releaseContext(&key);
        } catch (const GPUError&) {
            key = 0;
            try {
                api->destroyContext();
            } catch (const GPUError&) {
                // Reported; nothing more can be done for it.
            }
        }
        Guard guard(lock_);
        giveBackSlotLocked(slot, key);
        if (silent) return false;
        throw;
    }
    *memoryStack = slots_[slot].memoryStack;
    *apiKind = apiKindOf(device);
    return true;
}

void GpuDeviceManager::makeLimitsOnAcquire(int slot, int device) {
    {
        Guard guard(lock_);
        if (slots_[slot].limits != nullptr || makeLimits_ == nullptr) return;
    }
    DeviceKernelLimits* limits = makeLimits_(apiKindOf(device));
    Guard guard(lock_);
    slots_[slot].limits = limits;
}

void GpuDeviceManager::releaseSlot(bool silent) {
    releaseSlotWith(silent, false);
}

void GpuDeviceManager::releaseSlotDestroyingContext(bool silent) {
    releaseSlotWith(silent, true);
}

void GpuDeviceManager::releaseSlotWith(bool silent, bool destroyContext) {
    int slot = -1;
    bool failed = false;
    GPUError failure(0u);
    {
        Guard guard(lock_);
        slot = findOwnSlotLocked();
        if (slot < 0) return;
        if (livePerformanceSettings.trimMemoryOnRelease != 0 || destroyContext) {
            try {
                slots_[slot].memoryStack->releaseCachedBlocks();
            } catch (const GPUError& error) {
                failed = true;
                failure = error;
            }
        }
    }
    GPUApi* api = apiOf(deviceOf(slot));
    uint64_t key = 0;
    try {
        if (destroyContext) {
            api->destroyContext();
        } else {
            api->releaseContext(&key);
        }
    } catch (const GPUError& error) {
        // The slot must not stay with this thread: its id may soon belong to
        // another one. The context is destroyed as far as it still can be.
        key = 0;
        if (!failed) failure = error;
        failed = true;
        if (!destroyContext) {
            try {
                api->destroyContext();
            } catch (const GPUError&) {
                // Reported.
            }
        }
    }
    finishRelease(slot, key, silent);
    if (failed && !silent) throw failure;
}

void GpuDeviceManager::finishRelease(int slot, uint64_t parkedKey, bool silent) {
    Guard guard(lock_);
    giveBackSlotLocked(slot, parkedKey);
    const int device = deviceOf(slot);
    const uint64_t sibling = uint64_t(device) + uint64_t(deviceCount_);
    if (slots_[device].ownerThreadId == 0 && slots_[sibling].ownerThreadId == 0) {
        memoryBudget_[device] = -1;
    }
    if (idleSlotCount_ != slotCount_ || pending_ == 0) return;
    if (pending_ == 1) livePerformanceSettings = pendingSettings_;
    try {
        destroyParkedContextsLocked();
    } catch (const GPUError&) {
        if (!silent) throw;
    }
    pending_ = 0;
}

void GpuDeviceManager::destroyParkedContextsLocked() {
    for (uint64_t i = 0; i < slotCount_; ++i) {
        GpuSlot& slot = slots_[i];
        if (slot.parkedContext == 0) continue;
        const uint64_t key = slot.parkedContext;
        GPUApi* api = apiOf(deviceOf(int(i)));
        slot.ownerThreadId = self();
        slot.parkedContext = 0;
        try {
            api->acquireContext(key);
        } catch (const GPUError&) {
            slot.parkedContext = key;
            slot.ownerThreadId = 0;
            throw;
        }
        slot.memoryStack->releaseCachedBlocks();
        try {
            api->destroyContext();
        } catch (const GPUError&) {
            // The context is gone even so: the slot starts afresh.
            slot.ownerThreadId = 0;
            throw;
        }
        slot.ownerThreadId = 0;
    }
}

int64_t GpuDeviceManager::getCurrentDevice() {
    Guard guard(lock_);
    const int slot = findOwnSlotLocked();
    return slot < 0 ? -1 : deviceOf(slot);
}

int32_t GpuDeviceManager::getCurrentApiKind() {
    Guard guard(lock_);
    const int slot = findOwnSlotLocked();
    return slot < 0 ? 0 : apiKindOf(deviceOf(slot));
}

GPUApi* GpuDeviceManager::getCurrentApi() {
    return GpuApiPair[getCurrentApiKind()];
}

const DeviceKernelLimits* GpuDeviceManager::getCurrentDeviceLimits() {
    Guard guard(lock_);
    const int slot = findOwnSlotLocked();
    return slot < 0 ? nullptr : slots_[slot].limits;
}

uint64_t GpuDeviceManager::getMemoryBudget() {
    Guard guard(lock_);
    const int slot = findOwnSlotLocked();
    if (slot < 0) return 0;
    const int device = deviceOf(slot);
    if (memoryBudget_[device] == -1) {
        uint64_t total = 0;
        uint64_t free = 0;
        apiOf(device)->getDeviceMemory(livePerformanceSettings.nativeDeviceIndex[device], &total,
                                       &free);
        uint64_t base = total;
        if (free != kUnknownFree) {
            base =
                free +
                uint64_t(slots_[device].memoryStack->pooledBytes(GrowingMemoryStack::kDevicePool)) +
                uint64_t(slots_[device + deviceCount_].memoryStack->pooledBytes(
                    GrowingMemoryStack::kDevicePool));
        }
        // Single precision, as the budgets have always been computed.
        const float percent = float(livePerformanceSettings.memoryPercent[device]);
        memoryBudget_[device] = int64_t(percent / 100.0f * float(base));
    }
    const uint64_t limit = GpuFaultInjection::memoryBudgetLimit();
    const uint64_t budget = uint64_t(memoryBudget_[device]);
    return limit != 0 && limit < budget ? limit : budget;
}

uint64_t GpuDeviceManager::getAvailableMemory(int device) {
    if (device < 0 || device >= deviceCount_) return 0;
    uint64_t total = 0;
    uint64_t free = 0;
    apiOf(device)->getDeviceMemory(livePerformanceSettings.nativeDeviceIndex[device], &total,
                                   &free);
    if (free == kUnknownFree) return total;
    Guard guard(lock_);
    return free +
           uint64_t(slots_[device].memoryStack->pooledBytes(GrowingMemoryStack::kDevicePool)) +
           uint64_t(slots_[device + deviceCount_].memoryStack->pooledBytes(
               GrowingMemoryStack::kDevicePool));
}

std::vector<std::string> GpuDeviceManager::displayNames() {
    std::vector<std::string> names;
    for (int d = 0; d < deviceCount_; ++d) {
        char name[GPUApi::kDeviceNameSize] = {};
        try {
            if (GPUApi* api = apiOf(d)) {
                api->getDeviceName(livePerformanceSettings.nativeDeviceIndex[d], name, false);
            }
        } catch (const GPUError&) {
            name[0] = '\0';  // reported; the device goes without a name
        }
        name[GPUApi::kDeviceNameSize - 1] = '\0';
        names.emplace_back(name);
    }
    return makeDeviceDisplayNames(names);
}

void GpuDeviceManager::getDeviceDisplayName(int device, char* buffer) {
    buffer[0] = '\0';
    if (device < 0 || device >= deviceCount_) return;
    const std::string name = displayNames()[device];
    const size_t length = std::min<size_t>(name.size(), kDisplayNameSize - 1);
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
}

void GpuDeviceManager::settingsToString(std::string* text, const PerformanceSettings& settings) {
    lumora::settingsToString(text, settings, displayNames());
}

void GpuDeviceManager::settingsFromString(const std::string& text, PerformanceSettings* settings,
                                          const int32_t* defaultPercents) {
    lumora::settingsFromString(text, settings, defaultPercents, displayNames());
}

void GpuDeviceManager::settleLiveSettings(PerformanceSettings* settings) const {
    const PerformanceSettings& live = livePerformanceSettings;
    settings->deviceCount = live.deviceCount;
    settings->cudaDeviceCount = live.cudaDeviceCount;
    settings->openClDeviceCount = live.openClDeviceCount;
    std::copy(std::begin(live.nativeDeviceIndex), std::end(live.nativeDeviceIndex),
              settings->nativeDeviceIndex);
    int enabled = 0;
    for (int d = 0; d < std::min<int>(settings->deviceCount, kMaxDevices); ++d) {
        enabled += settings->deviceEnabled[d] != 0 ? 1 : 0;
    }
    settings->enabledDeviceCount = uint8_t(enabled);
}

bool GpuDeviceManager::applySettings(const PerformanceSettings& settings, bool silent) {
    PerformanceSettings wanted = settings;
    settleLiveSettings(&wanted);
    Guard guard(lock_);
    if (wanted == livePerformanceSettings) {
        // Back to what is live: a change still waiting is dropped.
        if (pending_ == 1) pending_ = 0;
        return true;
    }
    if (pending_ == 1 && wanted == pendingSettings_) return true;
    pendingSettings_ = wanted;
    if (pending_ != 0 || idleSlotCount_ != slotCount_) {
        pending_ = 1;
        return false;
    }
    livePerformanceSettings = pendingSettings_;
    try {
        destroyParkedContextsLocked();
    } catch (const GPUError&) {
        if (silent) return false;
        throw;
    }
    return true;
}

void GpuDeviceManager::releaseAllContexts(bool silent) {
    Guard guard(lock_);
    if (pending_ != 0) return;
    if (idleSlotCount_ != slotCount_) {
        pending_ = 2;
        return;
    }
    try {
        destroyParkedContextsLocked();
    } catch (const GPUError&) {
        if (!silent) throw;
    }
}

uint64_t GpuDeviceManager::idleSlotCount() {
    Guard guard(lock_);
    return idleSlotCount_;
}

int32_t GpuDeviceManager::pendingState() {
    Guard guard(lock_);
    return pending_;
}

uint64_t GpuDeviceManager::parkedContext(int slot) {
    Guard guard(lock_);
    return slots_[slot].parkedContext;
}

uint64_t GpuDeviceManager::slotOwner(int slot) {
    Guard guard(lock_);
    return slots_[slot].ownerThreadId;
}

}  // namespace lumora
