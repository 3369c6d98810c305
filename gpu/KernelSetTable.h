#pragma once

#include <cstdint>

namespace lumora {

class FilterKernelSet;
class MotionKernelSet;

// The four process-wide kernel sets: entry 0 the CUDA filter set, 1 the
// OpenCL filter set, 2 the CUDA motion set, 3 the OpenCL motion set. Filled
// by the sets' registration at GPU start-up and kept until the process ends.
struct KernelSetTable {
    FilterKernelSet* filter[2] = {nullptr, nullptr};  // by API kind
    MotionKernelSet* motion[2] = {nullptr, nullptr};  // by API kind
};

extern KernelSetTable kernelSetTable;

// The filter or motion set of an API kind (0 CUDA, 1 OpenCL), null when that
// set is not registered or the kind is unknown.
FilterKernelSet* filterKernelSet(int32_t apiKind);
MotionKernelSet* motionKernelSet(int32_t apiKind);

}  // namespace lumora
