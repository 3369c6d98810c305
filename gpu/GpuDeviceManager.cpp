#include "gpu/GpuDeviceManager.h"

namespace lumora {

GpuDeviceManager* gpuDeviceManager = nullptr;

}  // namespace lumora
