#pragma once

namespace lumora {

// Starts the GPU layer once per process (after processor detection and after
// the OpenCL probe hooks are installed): with gpuEnabled of the live settings
// on, registers the four kernel sets and creates gpuDeviceManager, which
// detects the devices into the GPU detection log. With gpuEnabled off it does
// nothing and every GPU path stays off. A second call while the layer runs
// does nothing either.
void startupGpu();
// Deletes the manager (when there is one) and unregisters the kernel sets,
// also when the layer was never started.
void shutdownGpu();

}  // namespace lumora
