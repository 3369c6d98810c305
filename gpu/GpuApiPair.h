#pragma once

namespace lumora {

class GPUApi;

// Index of an interface in GpuApiPair, also the API kind of a GPU slot.
enum GpuApiKind : int { kGpuApiCuda = 0, kGpuApiOpenCl = 1 };

// The process-wide interface objects: entry 0 CUDA, entry 1 OpenCL, each null
// while that interface has no usable device. Written only by the GPU start-up
// and shut-down (and by tests that install fakes).
extern GPUApi* GpuApiPair[2];

}  // namespace lumora
