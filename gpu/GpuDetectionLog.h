#pragma once

#include <string>

namespace lumora {

// The text of the last GPU device detection (probe messages, device checks,
// errors), kept until the process ends; the preferences show it. The
// detection keeps it within kGpuDetectionLogCapacity (GpuDeviceDetection.h).
extern std::string gpuDetectionLog;

}  // namespace lumora
