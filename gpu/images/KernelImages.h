#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/images/PackedKernelImage.h"

namespace lumora {

// One built-in image of a kernel set: a CUDA module for compute capability
// code (major x 10 + minor), or the OpenCL program (code 0).
struct KernelImageEntry {
    uint32_t code;
    PackedKernelImage image;
};

struct KernelImageList {
    const KernelImageEntry* entries;
    size_t count;
};

// Generated at build time. The CUDA lists are empty when the build had no
// CUDA compiler; each OpenCL list holds the set's program source.
extern const KernelImageList kCudaFilterImages;
extern const KernelImageList kCudaMotionImages;
extern const KernelImageList kOpenClFilterImages;
extern const KernelImageList kOpenClMotionImages;

// The CUDA image for a device of compute capability major.minor: among the
// images of the same major version, the one with the highest minor version
// not above the device's. Index into list.entries, or -1 when none fits.
int selectCudaImage(const KernelImageList& list, int major, int minor);

}  // namespace lumora
