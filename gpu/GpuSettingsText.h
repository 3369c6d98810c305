#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

struct PerformanceSettings;

// The text form of the per-device part of PerformanceSettings, as the
// options store it under "GPUDevices": one entry per detected device,
// "<escaped display name>=<1|0>,<memory percent>", entries joined by ";".
// Devices are matched by display name, so the text survives a change of
// device order.

// Display names of the usable devices in device order: each device's own
// name, with " #" and its 1-based rank among equally named devices appended
// when at least two devices share that name.
std::vector<std::string> makeDeviceDisplayNames(const std::vector<std::string>& deviceNames);

// The display name with ';', '=' and '\' written as "\;", "\=" and "\\".
std::string escapeDeviceName(const std::string& displayName);

// Records the names of the usable devices (device order) as detection found
// them; the two-argument text functions below use them.
void setDetectedDeviceNames(std::vector<std::string> deviceNames);
std::vector<std::string> detectedDeviceDisplayNames();

// The entries of the devices below settings.deviceCount; a device without a
// display name gets an empty one.
void settingsToString(std::string* text, const PerformanceSettings& settings,
                      const std::vector<std::string>& displayNames);
void settingsToString(std::string* text, const PerformanceSettings& settings);

// Reads the entry of each device below settings->deviceCount: a device found
// with a well-formed entry takes its enabled flag, and its percent when that
// lies in 5..100; every other device ends up disabled with its default
// percent (defaultPercents holds one value per device). Recounts
// enabledDeviceCount. Never fails.
void settingsFromString(const std::string& text, PerformanceSettings* settings,
                        const int32_t* defaultPercents,
                        const std::vector<std::string>& displayNames);
void settingsFromString(const std::string& text, PerformanceSettings* settings,
                        const int32_t* defaultPercents);

}  // namespace lumora
