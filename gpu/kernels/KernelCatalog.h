#pragma once

#include <cstdint>

namespace lumora {

// Element offset of a view into its buffer, counted in the view's elements.
using GPUOffsetType = int32_t;

// A launch triple: work-groups per axis (grid) or work-items per axis (block).
struct KernelDim3 {
    uint32_t x = 1;
    uint32_t y = 1;
    uint32_t z = 1;
};

// One kernel of a kernel set as the device code declares it. `arguments`
// spells the argument list, one letter per kernel argument: 'b' a device
// buffer (8 bytes), 'o' the GPUOffsetType of the buffer before it, 'i' a
// 32-bit integer, 'f' a float; a view is "bo".
struct KernelDescription {
    const char* name;
    const char* arguments;
    uint32_t localMemoryBytes;  // fixed work-group memory the kernel declares
};

constexpr int kFilterKernelCount = 62;
constexpr int kMotionKernelCount = 18;

// Capacity of each of the three noise tables of computeNoiseMaps: 4 rows of
// 257 floats.
constexpr uint64_t kNoiseTableBytes = 4112;
constexpr int kNoiseTableCount = 3;
// Names of the tables' constant objects in the CUDA modules.
extern const char* const kNoiseTableSymbols[kNoiseTableCount];

// The kernels in slot order, the same names in every image.
extern const KernelDescription kFilterKernels[kFilterKernelCount];
extern const KernelDescription kMotionKernels[kMotionKernelCount];

}  // namespace lumora
