#pragma once

// An OpenCL layer for the tests that answers the info queries as the
// standard says where the portable runtime (POCL) is lenient: a query whose
// buffer is smaller than the answer fails with CL_INVALID_VALUE, and a
// program's CL_PROGRAM_BINARY_SIZES and CL_PROGRAM_BINARIES have one entry
// per device of the program, in the order of CL_PROGRAM_DEVICES, with size 0
// for every device the program was not built for. It also counts, per
// device, the programs built from source and from binaries and the kernel
// launches, checks that a binary is loaded only on the device that produced
// it, and makes a chosen device refuse a binary or a launch.

#include <cstdint>

#include "gpu/opencl/OpenClDriver.h"

namespace lumora::test {

// Fills `layer` with entry points that call through to `next` (which must
// outlive the layer's use) and forgets everything recorded so far.
void makeCheckingDriverLayer(const OpenClDriverTable& next, OpenClDriverTable* layer);

struct DeviceBuilds {
    int fromSource = 0;  // successful builds of programs created from source
    int fromBinary = 0;  // successful builds of programs created from a binary
};
DeviceBuilds buildsOn(cl_device_id device);

// Info queries refused for a buffer smaller than the answer.
long shortInfoQueries();
// Binaries loaded on a device that did not produce them.
long foreignBinaryLoads();

// Kernel launches enqueued on the device.
long launchesOn(cl_device_id device);
// The next launch on the device fails with CL_OUT_OF_RESOURCES.
void failNextLaunchOn(cl_device_id device);

// The next binary loaded on the device is refused as a driver refuses a
// binary that does not fit it (CL_INVALID_BINARY).
void refuseNextBinaryLoad(cl_device_id device);
// The next build of a program made from a binary on the device fails with
// CL_BUILD_PROGRAM_FAILURE, its build log reading `log`.
void refuseNextBinaryBuild(cl_device_id device, const char* log);
// While on, programs answer a binary size of 0 for every device, as a
// driver that leaves no binary of its builds.
void leaveNoBinaries(bool none);
// While on, every binary loaded on the device is refused so: a kept binary
// that no longer fits the device at all.
void refuseEveryBinaryLoad(cl_device_id device, bool refuse);

}  // namespace lumora::test
