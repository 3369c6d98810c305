#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora {

// The plain record of GPU use, copied whole between the device manager, the
// options, the preferences and the benchmark.
struct PerformanceSettings {
    static constexpr int kMaxDevices = 16;

    // The defaults: GPU layer on, no device detected or enabled, full memory
    // shares, one slot per device, trim on release.
    uint8_t gpuEnabled = 1;                       // master switch of the GPU layer
    uint8_t deviceCount = 0;                      // usable devices, CUDA devices first
    uint8_t cudaDeviceCount = 0;                  // how many of them are CUDA devices
    uint8_t openClDeviceCount = 0;                // how many are OpenCL devices
    uint8_t nativeDeviceIndex[kMaxDevices] = {};  // index of each device in its own interface
    uint8_t deviceEnabled[kMaxDevices] = {};
    uint64_t memoryPercent[kMaxDevices] = {100, 100, 100, 100, 100, 100, 100, 100,
                                           100, 100, 100, 100, 100, 100, 100, 100};
    uint8_t enabledDeviceCount = 0;   // 0 means CPU only
    uint64_t contextsPerDevice = 1;   // slots per device in use at once without a caller limit
    uint8_t trimMemoryOnRelease = 1;  // free a slot's cached blocks at every release
    uint8_t gpuOnly = 0;              // filter on GPUs only
};

// Compares what changes GPU use: the flags, counts and, per detected device,
// its enabled flag and memory percent.
bool operator==(const PerformanceSettings& a, const PerformanceSettings& b);
bool operator!=(const PerformanceSettings& a, const PerformanceSettings& b);

// The settings in force. Constant-initialised, so it holds the defaults before
// any other static initialiser runs.
extern PerformanceSettings livePerformanceSettings;

// The record is exchanged byte for byte with other subsystems: keep its layout.
static_assert(sizeof(PerformanceSettings) == 192, "PerformanceSettings layout");
static_assert(offsetof(PerformanceSettings, nativeDeviceIndex) == 4, "PerformanceSettings layout");
static_assert(offsetof(PerformanceSettings, deviceEnabled) == 20, "PerformanceSettings layout");
static_assert(offsetof(PerformanceSettings, memoryPercent) == 40, "PerformanceSettings layout");
static_assert(offsetof(PerformanceSettings, enabledDeviceCount) == 168,
              "PerformanceSettings layout");
static_assert(offsetof(PerformanceSettings, contextsPerDevice) == 176,
              "PerformanceSettings layout");
static_assert(offsetof(PerformanceSettings, trimMemoryOnRelease) == 184,
              "PerformanceSettings layout");
static_assert(offsetof(PerformanceSettings, gpuOnly) == 185, "PerformanceSettings layout");

}  // namespace lumora
