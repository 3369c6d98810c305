#pragma once

#include "gpu/opencl/OpenClHeaders.h"

namespace lumora {

// Which OpenCL devices the GPU layer accepts and how it drives them. The
// product's policy takes only AMD GPUs of the listed chips with a recent
// driver. The portable-runtime policy takes the
// devices of the portable CPU runtime ("The pocl project") so that every
// OpenCL path can run on a machine without an AMD GPU, and its switches
// force the branches an AMD device would choose.
struct OpenClDevicePolicy {
    // The platform's CL_PLATFORM_VENDOR must equal this text.
    const char* platformVendor;
    // Devices of the platform that are used.
    cl_device_type deviceType;
    // The driver build in the platform version must be at least
    // minimumDriverBuild[0].minimumDriverBuild[1].
    bool checkDriverBuild;
    int minimumDriverBuild[2];
    // The start-up's probe hook wants the vendor file of an AMD driver.
    bool requireAmdVendorFile;
    // Kernel sets accept only devices whose chip they hold a program for.
    bool requireKnownChip;
    // The kernel sets' images are program source (the built-in images are),
    // built once per device and process and kept as the device's binary;
    // false for images that are device binaries.
    bool programsFromSource;
    // Rectangle copies are used whenever the OpenCL versions allow them,
    // whatever the driver build and chip.
    bool forceRectangleCopies;
    // The byte-index-map kernel variants are chosen as on a GCN chip.
    bool forceByteIndexMaps;
    // Uploads run on two transfer streams as on CUDA.
    bool forceTransferStreams;
};

// The product's policy.
OpenClDevicePolicy amdDevicePolicy();
// The portable-runtime policy with every forcing switch on.
OpenClDevicePolicy poclDevicePolicy();

// The policy the user chose with the environment variable
// LUMORA_OPENCL_DEVICES: "pocl" selects the portable-runtime policy, anything
// else (or nothing) the product's.
OpenClDevicePolicy openClDevicePolicyFromEnvironment();

// The policy in force; the environment's until replaced.
const OpenClDevicePolicy& openClDevicePolicy();
// Replaces the policy; only while no OpenCL work runs (start-up, tests).
void setOpenClDevicePolicy(const OpenClDevicePolicy& policy);

// The environment variable that selects the policy.
extern const char* const kOpenClPolicyVariable;

}  // namespace lumora
