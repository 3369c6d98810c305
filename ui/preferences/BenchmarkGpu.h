#pragma once

#include <string>

namespace lumora {

struct PerformanceSettings;

// The GPU services the benchmark uses, gathered here so that the benchmark
// follows the device manager (gpuDeviceManager) whatever it is: the real one
// or a stand-in of a test.

// A device manager runs.
bool gpuDeviceManagerRunning();

// Hands the settings to the device manager without letting it throw; true
// when they are live on return. False without a manager.
bool applyGpuSettings(const PerformanceSettings& settings);

// The device's display name: its name, with " #" and its rank among equally
// named devices appended when several share it.
std::string gpuDeviceDisplayName(int device);

}  // namespace lumora
