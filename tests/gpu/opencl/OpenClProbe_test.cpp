/*
 * Runs the driver detection, and in places the start-up of the GPU interface, against a portable
 * CPU runtime and compares the log text, the hook order and the errors exactly. The fixture swaps
 * in recording hooks and restores the former ones afterwards. A scoped policy decides which vendor
 * and driver build are acceptable, and a driver shim makes the one runtime answer like other
 * platforms. Policy and disguise must be in place before the probe is called.
 */
#include "gpu/opencl/OpenClProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/GpuTestSupport.h"
#include "gpu/OpenClProbeHooks.h"
#include "gpu/opencl/GPUOpenCLApi.h"
#include "gpu/opencl/OpenClDriver.h"
#include "gpu/opencl/OpenClTestSupport.h"

namespace lumora {
namespace {

using test::Disguise;
using test::DriverShim;
using test::ScopedDevicePolicy;

// The expected logs are this line plus one of the outcomes below. It ends in a newline, whereas
// the failure texts don't, and the comparisons are exact.
const std::string kFirstLine = "Looking for AMD OpenCL-capable devices...\n";
const std::string kInitFailure =
    "Failed to initialize OpenCL.\nIf you use an AMD card, please install the latest AMD driver "
    "with OpenCL support.";
const std::string kNoGpu =
    "Failed to find AMD GPU Devices.\nIf you use an AMD card, please install the latest AMD "
    "driver with OpenCL support.";
const std::string kSuccess = "OpenCL initialized successfully.\n";
const char kAmdVendor[] = "Advanced Micro Devices, Inc.";

// The hooks record the order of their calls; preCheck answers `allow`.
std::vector<std::string> hookCalls;
// Kept outside the fixture, like the list above, because the hooks are lambdas without captures.
// SetUp resets both for each test.
bool allow = true;

class OpenClProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = test::poclSkipReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        // Must be read before setOpenClProbeHooks replaces the hooks, as TearDown restores from
        // it.
        saved_ = openClProbeHooks();
        hookCalls.clear();
        allow = true;
        OpenClProbeHooks hooks;
        hooks.preCheck = [](std::string*) {
            hookCalls.push_back("preCheck");
            return allow;
        };
        hooks.beforeLoad = [] { hookCalls.push_back("beforeLoad"); };
        hooks.afterLoad = [] { hookCalls.push_back("afterLoad"); };
        setOpenClProbeHooks(hooks);
    }
    void TearDown() override { setOpenClProbeHooks(saved_); }

    OpenClProbeHooks saved_;
};

// A refusal ends the probe before any library is loaded: neither of the load hooks runs, and the
// log gets no failure text.
TEST_F(OpenClProbeTest, RefusingHookStopsAfterTheFirstLine) {
    ScopedDevicePolicy policy(poclDevicePolicy());
    allow = false;
    std::string log;
    EXPECT_FALSE(detectOpenCLDriver(&log));
    EXPECT_EQ(log, kFirstLine);
    EXPECT_EQ(hookCalls, std::vector<std::string>{"preCheck"});
}

TEST_F(OpenClProbeTest, PortableRuntimePolicyAcceptsThePortableRuntime) {
    ScopedDevicePolicy policy(poclDevicePolicy());
    std::string log;
    EXPECT_TRUE(detectOpenCLDriver(&log));
    EXPECT_EQ(log, kFirstLine + kSuccess);
    EXPECT_EQ(hookCalls, (std::vector<std::string>{"preCheck", "beforeLoad", "afterLoad"}));
    // The log is optional; the answer must be the same without one.
    EXPECT_TRUE(detectOpenCLDriver(nullptr));
}

TEST_F(OpenClProbeTest, ProductPolicyRefusesThePortableRuntime) {
    ScopedDevicePolicy policy(amdDevicePolicy());
    std::string log;
    EXPECT_FALSE(detectOpenCLDriver(&log));
    EXPECT_EQ(log, kFirstLine + kInitFailure);
    // The library did load, so both load hooks ran; the refusal comes from the policy, later.
    EXPECT_EQ(hookCalls, (std::vector<std::string>{"preCheck", "beforeLoad", "afterLoad"}));

    // init refuses it too: no platform of the vendor.
    CapturedReports reports;
    GPUOCLApi api;
    try {
        api.init();
        ADD_FAILURE() << "init accepted the portable runtime";
    } catch (const GPUError& error) {
        EXPECT_EQ(error.kind(), gekNoDeviceFound);
        // No device was chosen yet, and 127 is the number that errors carry in that case.
        EXPECT_EQ(error.device(), 127);
        EXPECT_TRUE(error.isOpenCL());
    }
    EXPECT_EQ(reports.text,
              "Internal GPU error at ? (127): gekNoDeviceFound (5) in GPUOCLApi::init(.) [5]\n");
}

TEST_F(OpenClProbeTest, LoadFailureNamesTheLibrary) {
    EXPECT_STREQ(kOpenClLibrary, "libOpenCL.so.1");
    std::string log;
    // The library name is a parameter here, so a failed load can be tried on a machine that has
    // OpenCL.
    EXPECT_FALSE(detectOpenCLDriverIn("libNoSuchOpenCL.so.1", &log));
    EXPECT_EQ(log, kFirstLine +
                       "Failed to load OpenCL library (libNoSuchOpenCL.so.1).\nIf you use an AMD "
                       "card, please install the latest AMD driver with OpenCL support.");
    // The attempt is over: the guard is told so.
    EXPECT_EQ(hookCalls, (std::vector<std::string>{"preCheck", "beforeLoad", "afterLoad"}));
}

// The probe checks the last platform of the accepted vendor, and only one
// of the full profile passes; start-up works on the platform the probe
// approved, whatever platform of the vendor comes before it.
TEST_F(OpenClProbeTest, TheLastPlatformOfTheVendorMustHaveTheFullProfile) {
    ScopedDevicePolicy policy(poclDevicePolicy());
    DriverShim shim;
    const struct {
        const char* what;
        const char* profile;  // empty: the runtime's own
        bool embeddedPlatformFirst;
        bool accepted;
    } cases[] = {
        {"the runtime's own platform", "", false, true},
        {"an embedded profile", "EMBEDDED_PROFILE", false, false},
        {"an embedded-profile platform of the vendor before it", "", true, true},
    };
    // Each case runs the probe and then a fresh start-up under the same disguise, because the two
    // must agree on the platform.
    for (const auto& c : cases) {
        Disguise disguise;
        // An empty profile leaves the runtime's own answer in place.
        disguise.platformProfile = c.profile;
        disguise.embeddedPlatformFirst = c.embeddedPlatformFirst;
        shim.setDisguise(disguise);
        std::string log;
        EXPECT_EQ(detectOpenCLDriver(&log), c.accepted) << c.what;
        EXPECT_EQ(log, kFirstLine + (c.accepted ? kSuccess : kInitFailure)) << c.what;
        CapturedReports reports;
        GPUOCLApi api;
        try {
            api.init();
            // Getting here is right only for an accepted case, and landing in the handler only for
            // a refused one, so a disagreement in either direction fails.
            EXPECT_TRUE(c.accepted) << c.what << ": start-up took a platform the probe refused";
            EXPECT_GT(api.getDeviceCount(), 0) << c.what;
        } catch (const GPUError& error) {
            EXPECT_FALSE(c.accepted)
                << c.what << ": start-up refused the approved platform: " << reports.text;
            EXPECT_EQ(error.kind(), gekNoDeviceFound) << c.what;
        }
    }
    EXPECT_EQ(shim.liveObjects(), 0);
}

// The product policy's driver-build threshold, seen through a runtime that
// answers like an AMD platform.
TEST_F(OpenClProbeTest, DriverBuildMustBeAtLeast1268Point1) {
    ScopedDevicePolicy policy(amdDevicePolicy());
    DriverShim shim;
    const std::pair<const char*, bool> cases[] = {
        {"OpenCL 1.2 AMD-APP (1268.1)", true}, {"OpenCL 1.2 AMD-APP (1268.0)", false},
        {"OpenCL 1.2 AMD-APP (1269.0)", true}, {"OpenCL 1.2 AMD-APP (1124.2)", false},
        {"OpenCL 1.1 AMD-APP (451)", false},   {"OpenCL 2.0 AMD-APP (2348.3)", true},
    };
    for (const auto& [version, accepted] : cases) {
        Disguise disguise;
        disguise.platformVendor = kAmdVendor;
        disguise.platformVersion = version;
        // The runtime offers its CPU; without this a query for GPU devices would find none and
        // every version would be refused.
        disguise.cpuAsGpu = true;
        shim.setDisguise(disguise);
        std::string log;
        EXPECT_EQ(detectOpenCLDriver(&log), accepted) << version;
        EXPECT_EQ(log, kFirstLine + (accepted ? kSuccess : kInitFailure)) << version;
    }
    // The same platform without GPU devices.
    Disguise disguise;
    disguise.platformVendor = kAmdVendor;
    disguise.platformVersion = "OpenCL 1.2 AMD-APP (1268.1)";
    shim.setDisguise(disguise);
    std::string log;
    EXPECT_FALSE(detectOpenCLDriver(&log));
    EXPECT_EQ(log, kFirstLine + kNoGpu);
    EXPECT_EQ(shim.liveObjects(), 0);
}

}  // namespace
}  // namespace lumora
