#pragma once

#include <cstdint>

namespace lumora {

// A part of a device buffer: the buffer's handle (CUDA device address or
// OpenCL buffer) and an offset in elements.
struct GpuBufferView {
    uint64_t buffer = 0;
    int32_t elementOffset = 0;
};

}  // namespace lumora
