#include "engine/foundation/DeviceMemory.h"

#include <atomic>

namespace lumora {

namespace {

// Constant-initialised, so that it is null before any static initialiser runs.
std::atomic<DeviceMemory*> installed{nullptr};

}  // namespace

DeviceMemory* deviceMemory() {
    return installed.load(std::memory_order_acquire);
}

void installDeviceMemory(DeviceMemory* memory) {
    installed.store(memory, std::memory_order_release);
}

}  // namespace lumora
