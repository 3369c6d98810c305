#pragma once

namespace lumora {

// Starts the GPU layer once per process (after processor detection and after
// the OpenCL probe hooks are installed) and stops it again. The device
// detection and the device manager arrive with the GPU drivers; until then
// the layer stays without devices and gpuDeviceManager stays null.
void startupGpu();
void shutdownGpu();

}  // namespace lumora
