#include "ui/preferences/BenchmarkGpu.h"

#include <vector>

#include "gpu/GpuDeviceManager.h"
#include "gpu/GpuSettingsText.h"
#include "gpu/PerformanceSettings.h"

namespace lumora {

bool gpuDeviceManagerRunning() {
    return gpuDeviceManager != nullptr;
}

bool applyGpuSettings(const PerformanceSettings& settings) {
    GpuDeviceManager* manager = gpuDeviceManager;
    if (manager == nullptr) return false;
    try {
        return manager->applySettings(settings, true);
    } catch (...) {
        // A manager that throws all the same has not applied the settings.
        return false;
    }
}

std::string gpuDeviceDisplayName(int device) {
    if (GpuDeviceManager* manager = gpuDeviceManager) {
        char name[GpuDeviceManager::kDisplayNameSize] = {};
        manager->getDeviceDisplayName(device, name);
        if (name[0] != '\0') return name;
    }
    // Without a manager, the names device detection recorded.
    const std::vector<std::string> names = detectedDeviceDisplayNames();
    if (device >= 0 && size_t(device) < names.size() && !names[size_t(device)].empty()) {
        return names[size_t(device)];
    }
    return "GPU " + std::to_string(device + 1);
}

}  // namespace lumora
