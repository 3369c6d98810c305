#include "gpu/GpuApiPair.h"

#include "gpu/GpuDeviceMemory.h"

namespace lumora {

GPUApi* GpuApiPair[2] = {nullptr, nullptr};

namespace {

// Every program that can hold a GPU interface links this file, so the
// allocators below the GPU layer reach its device memory from the start.
const bool deviceMemoryInstalled = installGpuDeviceMemory();

}  // namespace

}  // namespace lumora
