#pragma once

#include <cstdint>

#include "gpu/DeviceKernelLimits.h"

namespace lumora {

// The device manager's maker and freer of a slot's limits: the limits of the
// device whose context of the API kind is current on the calling thread, from
// that interface's device version and the largest groups its filter and motion
// kernel sets report for the thread. Throws GPUError when the interface or a
// set is missing (gekNotInitialized) or the thread has no kernel table.
DeviceKernelLimits* makeKernelSetLimits(int32_t apiKind);
void freeKernelSetLimits(DeviceKernelLimits* limits);

}  // namespace lumora
