#include "gpu/opencl/OpenClDevicePolicy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace lumora {
namespace {

TEST(OpenClDevicePolicy, TheUserChoosesThePortableRuntimeByEnvironment) {
    const char* saved = std::getenv(kOpenClPolicyVariable);
    const std::string previous = saved != nullptr ? saved : "";
    unsetenv(kOpenClPolicyVariable);
    EXPECT_STREQ(openClDevicePolicyFromEnvironment().platformVendor,
                 "Advanced Micro Devices, Inc.");
    setenv(kOpenClPolicyVariable, "pocl", 1);
    const OpenClDevicePolicy pocl = openClDevicePolicyFromEnvironment();
    EXPECT_STREQ(pocl.platformVendor, "The pocl project");
    EXPECT_EQ(pocl.deviceType, cl_device_type(CL_DEVICE_TYPE_ALL));
    EXPECT_FALSE(pocl.checkDriverBuild);
    EXPECT_FALSE(pocl.requireAmdVendorFile);
    EXPECT_TRUE(pocl.programsFromSource);
    setenv(kOpenClPolicyVariable, "amd", 1);
    EXPECT_STREQ(openClDevicePolicyFromEnvironment().platformVendor,
                 "Advanced Micro Devices, Inc.");
    if (saved != nullptr) {
        setenv(kOpenClPolicyVariable, previous.c_str(), 1);
    } else {
        unsetenv(kOpenClPolicyVariable);
    }
}

TEST(OpenClDevicePolicy, ProductPolicyKeepsTheAmdChecks) {
    const OpenClDevicePolicy amd = amdDevicePolicy();
    EXPECT_EQ(amd.deviceType, cl_device_type(CL_DEVICE_TYPE_GPU));
    EXPECT_TRUE(amd.checkDriverBuild);
    EXPECT_EQ(amd.minimumDriverBuild[0], 1268);
    EXPECT_EQ(amd.minimumDriverBuild[1], 1);
    EXPECT_TRUE(amd.requireAmdVendorFile);
    EXPECT_TRUE(amd.requireKnownChip);
    // The built-in images hold source on every device.
    EXPECT_TRUE(amd.programsFromSource);
    EXPECT_FALSE(amd.forceRectangleCopies || amd.forceByteIndexMaps || amd.forceTransferStreams);
}

}  // namespace
}  // namespace lumora
