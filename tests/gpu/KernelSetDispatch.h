#pragma once

// Launches any kernel of a kernel set by its name from a flat argument list
// in the kernel's own order, through the set's typed operation: what lets the
// device-kernel tests and the driver checks run every slot of every set.

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/FilterKernelSet.h"
#include "gpu/MotionKernelSet.h"

namespace lumora::test {

// One kernel argument: 'b' a buffer handle, 'i' a 32-bit integer (offsets
// too), 'f' a float.
struct SetArgument {
    char kind;
    uint64_t buffer = 0;
    int32_t i = 0;
    float f = 0;
};

// False when the set has no kernel of that name. The arguments are those of
// the catalogue's argument string (the OpenCL-only noise tables of
// computeNoiseMaps excluded); a mismatch in kind or count fails the test.
bool launchByName(FilterKernelSet& set, const std::string& name, KernelDim3 grid, KernelDim3 block,
                  const std::vector<SetArgument>& arguments);
bool launchByName(MotionKernelSet& set, const std::string& name, KernelDim3 grid, KernelDim3 block,
                  const std::vector<SetArgument>& arguments);

// Distinct made-up arguments for a catalogue argument string: argument i is
// buffer 0x1000 + i, integer 100 + i or float i + 0.5.
std::vector<SetArgument> madeUpArguments(const std::string& letters);

}  // namespace lumora::test
