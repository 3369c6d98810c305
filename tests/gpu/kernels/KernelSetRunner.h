#pragma once

// The second way the device-kernel tests run: with LUMORA_KERNEL_TEST_RUNNER
// set to "sets", every launch goes through the OpenCL filter or motion kernel
// set on a context of the OpenCL GPU interface (the portable CPU runtime
// under its device policy), instead of straight to the OpenCL kernel. The
// test's buffers then live in the interface's context and its queue.

#include <string>
#include <vector>

#include "gpu/kernels/OpenClTestDevice.h"

namespace lumora::test {

class KernelSetRunner {
public:
    // Whether the tests run through the kernel sets.
    static bool selected();
    // Starts the interface, registers the OpenCL sets and creates the calling
    // thread's context; the context, queue and device to run on. False with
    // a reason when that fails.
    static bool open(cl_context* context, cl_command_queue* queue, cl_device_id* device,
                     std::string& reason);
    // Launches through the set and waits for the kernel. computeNoiseMaps'
    // three table buffers are uploaded as the thread's noise tables.
    static void launch(OpenClTestDevice::Program program, const std::string& name, KernelDim3 grid,
                       KernelDim3 block, const std::vector<KernelArg>& args);
};

}  // namespace lumora::test
