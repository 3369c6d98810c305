#include "gpu/opencl/OpenClDevicePolicy.h"

#include <cstdlib>
#include <cstring>

namespace lumora {

const char* const kOpenClPolicyVariable = "LUMORA_OPENCL_DEVICES";

namespace {

OpenClDevicePolicy& currentPolicy() {
    static OpenClDevicePolicy policy = openClDevicePolicyFromEnvironment();
    return policy;
}

}  // namespace

OpenClDevicePolicy openClDevicePolicyFromEnvironment() {
    const char* value = std::getenv(kOpenClPolicyVariable);
    return value != nullptr && std::strcmp(value, "pocl") == 0 ? poclDevicePolicy()
                                                               : amdDevicePolicy();
}

OpenClDevicePolicy amdDevicePolicy() {
    OpenClDevicePolicy p{};
    p.platformVendor = "Advanced Micro Devices, Inc.";
    p.deviceType = CL_DEVICE_TYPE_GPU;
    p.checkDriverBuild = true;
    p.minimumDriverBuild[0] = 1268;
    p.minimumDriverBuild[1] = 1;
    p.requireAmdVendorFile = true;
    p.requireKnownChip = true;
    p.programsFromSource = true;
    return p;
}

OpenClDevicePolicy poclDevicePolicy() {
    OpenClDevicePolicy p{};
    p.platformVendor = "The pocl project";
    p.deviceType = CL_DEVICE_TYPE_ALL;
    p.checkDriverBuild = false;
    p.requireAmdVendorFile = false;
    p.requireKnownChip = false;
    p.programsFromSource = true;
    p.forceRectangleCopies = true;
    p.forceByteIndexMaps = true;
    p.forceTransferStreams = true;
    return p;
}

const OpenClDevicePolicy& openClDevicePolicy() {
    return currentPolicy();
}

void setOpenClDevicePolicy(const OpenClDevicePolicy& policy) {
    currentPolicy() = policy;
}

}  // namespace lumora
