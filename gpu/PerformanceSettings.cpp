#include "gpu/PerformanceSettings.h"

#include <algorithm>

namespace lumora {

bool operator==(const PerformanceSettings& a, const PerformanceSettings& b) {
    if (a.gpuEnabled != b.gpuEnabled || a.deviceCount != b.deviceCount || a.gpuOnly != b.gpuOnly ||
        a.enabledDeviceCount != b.enabledDeviceCount ||
        a.contextsPerDevice != b.contextsPerDevice ||
        a.trimMemoryOnRelease != b.trimMemoryOnRelease) {
        return false;
    }
    // A count above the table size must not read past it.
    const int devices = std::min<int>(a.deviceCount, PerformanceSettings::kMaxDevices);
    for (int d = 0; d < devices; ++d) {
        if (a.deviceEnabled[d] != b.deviceEnabled[d] || a.memoryPercent[d] != b.memoryPercent[d]) {
            return false;
        }
    }
    return true;
}

bool operator!=(const PerformanceSettings& a, const PerformanceSettings& b) {
    return !(a == b);
}

// A constant expression, so the live record needs no dynamic initialisation.
static_assert(PerformanceSettings{}.contextsPerDevice == 1, "defaults must be constexpr");

PerformanceSettings livePerformanceSettings;

}  // namespace lumora
