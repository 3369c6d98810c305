/*
 * Checks the start-up and shut-down of the GPU layer through their visible results: the detection
 * log, the live settings, the registered kernel providers and the two API interfaces. Most CUDA
 * cases run on a fake driver, while the session tests need a POCL device and skip without one.
 * Start-up probes CUDA first and OpenCL second, and the log and the device numbering both follow
 * that order. The live settings, the log and the device manager are global, so each test has to
 * leave the layer shut down, and a fake driver must outlive the layer that uses it.
 */
#include "gpu/GpuStartup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "GpuLayerSession.h"
#include "GpuTestSupport.h"
#include "cuda/FakeCudaDriver.h"
#include "gpu/GpuApiPair.h"
#include "gpu/GpuDetectionLog.h"
#include "gpu/GpuDeviceDetection.h"
#include "gpu/GpuDeviceManager.h"
#include "gpu/GpuSettingsText.h"
#include "gpu/KernelSetTable.h"
#include "gpu/PerformanceSettings.h"
#include "gpu/cuda/CudaKernelProviders.h"
#include "gpu/opencl/OpenClKernelProviders.h"

#ifndef LUMORA_HAVE_CUBINS
// The macro is used in ordinary if conditions, so it needs a value in every build; 0 makes the
// tests that need CUDA modules skip.
#define LUMORA_HAVE_CUBINS 0
#endif

namespace lumora {
namespace {

const char kCudaHeader[] = "Looking for NVIDIA CUDA-capable devices...\n";
const char kCudaAdvice[] =
    "If you use an NVIDIA card, please install the latest video driver with CUDA support.\n";
const char kCudaReady[] = "NVIDIA CUDA initialized successfully.\n";
const char kPassed[] = "Check passed - will attempt to use the device\n";
const char kFailed[] = "Check failed - will not use the device\n";

// The number counts from 1, as in the log. The verdict line is left out because it depends on the
// case.
std::string cudaCheck(int number, const std::string& name) {
    return "Checking CUDA GPU #" + std::to_string(number) + ":\nGPU device name is: " + name + "\n";
}

// The part of the detection log before the OpenCL probe.
std::string cudaPart(const std::string& log) {
    // Without the OpenCL heading the whole log is returned, so a comparison fails with the full
    // text on show.
    const size_t end = log.find("Looking for AMD OpenCL-capable devices...\n");
    return end == std::string::npos ? log : log.substr(0, end);
}

// Keeps the live settings and shuts the GPU layer down after each test; a
// test with a fake driver shuts it down itself while the driver stands.
class GpuStartupTest : public ::testing::Test {
protected:
    GpuStartupTest() : saved_(livePerformanceSettings) {
        // Each test starts from default settings, whatever ran before it.
        livePerformanceSettings = PerformanceSettings();
    }
    ~GpuStartupTest() override {
        // This runs after the locals of the test body are gone, a fake driver among them.
        // Restoring the settings comes last, so that nothing the shut-down does to them remains.
        shutdownGpu();
        livePerformanceSettings = saved_;
    }

private:
    PerformanceSettings saved_;
};

TEST_F(GpuStartupTest, DisabledLayerRegistersAndLoadsNothing) {
    // The driver is here only to count calls: no cuInit shows that the disabled layer did not even
    // probe for CUDA.
    FakeCudaDriver driver;
    // A marker text: the disabled start-up must not clear or extend the log.
    gpuDetectionLog = "earlier";
    livePerformanceSettings.gpuEnabled = 0;
    startupGpu();
    EXPECT_EQ(gpuDeviceManager, nullptr);
    EXPECT_EQ(cudaKernelProviders().rowCount, 0);
    EXPECT_EQ(oclKernelProviders().rowCount, 0);
    EXPECT_EQ(driver.callCount("cuInit"), 0);
    EXPECT_EQ(gpuDetectionLog, "earlier");
}

TEST_F(GpuStartupTest, ShutdownWithoutStartupOnlyRemovesTheSetsRows) {
    shutdownGpu();
    EXPECT_EQ(gpuDeviceManager, nullptr);
    EXPECT_EQ(cudaKernelProviders().rowCount, 0);

    // A started layer: four sets registered, all gone after the shut-down,
    // the table entries kept.
    FakeCudaDriver driver;
    startupGpu();
    ASSERT_NE(gpuDeviceManager, nullptr);
    // Two provider rows for each API make up the four sets.
    EXPECT_EQ(cudaKernelProviders().rowCount, 2);
    EXPECT_EQ(oclKernelProviders().rowCount, 2);
    shutdownGpu();
    EXPECT_EQ(gpuDeviceManager, nullptr);
    EXPECT_EQ(GpuApiPair[0], nullptr);
    EXPECT_EQ(GpuApiPair[1], nullptr);
    EXPECT_EQ(cudaKernelProviders().rowCount, 0);
    EXPECT_EQ(oclKernelProviders().rowCount, 0);
    EXPECT_NE(kernelSetTable.filter[kGpuApiCuda], nullptr);
    shutdownGpu();  // twice is harmless
}

TEST_F(GpuStartupTest, OldOrFailingDriverLeavesNoCudaInterface) {
    struct Case {
        int version;
        const char* failingCall;
        std::string log;
    };
    // CUDA encodes a version as major * 1000 + minor * 10, so 3020 is 3.2 and falls below the
    // required 4.0, while 13000 is 13.0 and passes. An empty log text marks the case whose message
    // is checked only in parts.
    const Case cases[] = {
        {3020, nullptr,
         std::string(kCudaHeader) +
             "CUDA driver is too old: installed version 3.2, required version: 4.0 or higher. \n" +
             kCudaAdvice + "\n"},
        {13000, "cuInit",
         std::string(kCudaHeader) + "Failed to initialize CUDA driver.\n" + kCudaAdvice + "\n"},
        // The probe passes, the interface's own enumeration fails: its
        // error stands in the log and the interface goes.
        {13000, "cuDeviceGetCount", ""},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh driver, and the shut-down at the end of the loop body comes
        // before its destruction.
        FakeCudaDriver driver;
        driver.driverVersion = c.version;
        if (c.failingCall != nullptr) driver.answerAlways(c.failingCall, 999);
        startupGpu();
        // A failed CUDA probe does not stop the start-up: the manager still exists, only the CUDA
        // interface is absent.
        ASSERT_NE(gpuDeviceManager, nullptr);
        const std::string part = cudaPart(gpuDetectionLog);
        if (c.log.empty()) {
            // A search backwards from position 0 can match only at the start, so this is a prefix
            // test. The text between the prefix and the function name is left unchecked.
            EXPECT_EQ(part.rfind(std::string(kCudaHeader) + kCudaReady + "GPU error at ", 0), 0u)
                << part;
            EXPECT_NE(part.find(" in GPUCUDAApi::init(.) [2]\n\n"), std::string::npos) << part;
        } else {
            EXPECT_EQ(part, c.log) << c.version;
        }
        EXPECT_EQ(livePerformanceSettings.cudaDeviceCount, 0);
        EXPECT_EQ(GpuApiPair[kGpuApiCuda], nullptr);
        shutdownGpu();
    }
}

// A CUDA device is used when the kernel sets hold a module of its major
// version with a minor version not above its own.
TEST_F(GpuStartupTest, CudaDevicesNeedAModuleForTheirComputeCapability) {
    if (!LUMORA_HAVE_CUBINS) GTEST_SKIP() << "built without CUDA modules";
    struct Case {
        int major;
        int minor;
        bool usable;
    };
    // 7.0 is refused and 7.5 accepted because a module's minor version may not exceed the
    // device's. 8.7 shows the other side: a module with a lower minor version serves it.
    const Case cases[] = {{5, 2, false}, {6, 1, false}, {7, 0, false}, {7, 5, true},  {8, 0, true},
                          {8, 7, true},  {9, 0, true},  {12, 1, true}, {13, 0, false}};
    FakeCudaDriver driver;
    // Removes the fake's preset devices, so that index i in the driver is case i.
    driver.devices.clear();
    for (const Case& c : cases) {
        driver.devices.push_back(
            {"Board " + std::to_string(c.major) + "." + std::to_string(c.minor), c.major, c.minor,
             4000000000, 3000000000, 1024});
    }
    startupGpu();
    std::string expected = std::string(kCudaHeader) + kCudaReady;
    int kept = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The log numbers devices as the driver lists them, refused ones included, so the first
        // usable board, 7.5, appears as #4.
        expected += cudaCheck(int(i) + 1, driver.devices[i].name);
        if (c.usable) {
            // Usable devices are packed together while keeping their driver index: the entries
            // become 3, 4, 5, 6 and 7, and kept ends at 5.
            EXPECT_EQ(livePerformanceSettings.nativeDeviceIndex[kept++], i);
            expected += kPassed;
        } else {
            expected += "No kernel image found for compute capability " + std::to_string(c.major) +
                        "." + std::to_string(c.minor) + "\n" + kFailed;
        }
    }
    expected += "\n";
    EXPECT_EQ(cudaPart(gpuDetectionLog), expected);
    EXPECT_EQ(livePerformanceSettings.cudaDeviceCount, kept);
    // Every device has two slots. The total device count is used here because OpenCL devices may
    // have been found on the same machine.
    EXPECT_EQ(gpuDeviceManager->slotCount(), 2u * livePerformanceSettings.deviceCount);
    // Refused devices get no display name, so the list begins with the first usable one.
    EXPECT_EQ(detectedDeviceDisplayNames().front(), "Board 7.5");
    shutdownGpu();  // while the driver stands
}

TEST_F(GpuStartupTest, DetectionLogIsBoundedWithAMarker) {
    // The longest log allowed is one character below the capacity, and the marker has to fit
    // within that length.
    const size_t longest = kGpuDetectionLogCapacity - 1;
    const std::string marker = kGpuDetectionLogCutMarker;
    const std::string line(99, 'x');
    std::string lines;
    while (lines.size() <= longest) lines += line + "\n";
    struct Case {
        std::string text;
        bool cut;
    };
    // The first text is exactly as long as allowed and stays whole. The second is one character
    // longer, and its only line feed lies past the limit, so there is no whole line to keep.
    const Case cases[] = {
        {std::string(longest - 1, 'a') + "\n", false},
        {std::string(longest, 'a') + "\n", true},
        {std::string(3 * kGpuDetectionLogCapacity, 'b'), true},  // one line, no line feed
        {lines, true},
    };
    for (const Case& c : cases) {
        std::string log = c.text;
        boundGpuDetectionLog(&log);
        EXPECT_LE(log.size(), longest);
        if (!c.cut) {
            EXPECT_EQ(log, c.text);
            continue;
        }
        ASSERT_GE(log.size(), marker.size());
        EXPECT_EQ(log.substr(log.size() - marker.size()), marker);
        const std::string kept = log.substr(0, log.size() - marker.size());
        // What stands before the marker must be an unchanged beginning of the text.
        EXPECT_EQ(c.text.compare(0, kept.size(), kept), 0);
        // Whole lines are kept wherever the text has any.
        if (c.text.find('\n') < longest) EXPECT_EQ(kept.back(), '\n');
    }
    // The cases hold copies, so this text is still uncut. Going back to a line end gives up at
    // most one line of 100 characters, and the bound below catches a cut that drops much more.
    boundGpuDetectionLog(&lines);
    EXPECT_GT(lines.size(), longest - marker.size() - line.size() - 1);
}

// On POCL: the CUDA probe's lines, a blank line, then the OpenCL probe and
// the device check; the session enables the device and cleans up after itself.
TEST(GpuLayerSessionTest, StartsOnPoclAndRestoresEverything) {
    // Taken before the session exists, as the session changes both values. The inner block ends
    // it, so that the comparisons further down see what its destructor restored.
    const PerformanceSettings before = livePerformanceSettings;
    const int64_t threadsBefore = cpuThreadCount.load();
    {
        test::GpuLayerSession session({true, 3});
        if (!session.ready()) GTEST_SKIP() << session.skipReason();
        ASSERT_NE(gpuDeviceManager, nullptr);
        EXPECT_EQ(session.device(), 0);
        const PerformanceSettings& live = livePerformanceSettings;
        EXPECT_EQ(live.cudaDeviceCount, 0);
        EXPECT_EQ(live.openClDeviceCount, 1);
        EXPECT_EQ(live.deviceCount, 1);
        EXPECT_EQ(live.deviceEnabled[0], 1);
        EXPECT_EQ(live.enabledDeviceCount, 1);
        EXPECT_EQ(live.gpuOnly, 1);
        EXPECT_EQ(live.trimMemoryOnRelease, 0);
        EXPECT_EQ(cpuThreadCount.load(), 3);
        EXPECT_EQ(gpuDeviceManager->slotCount(), 2u);

        const std::string& log = gpuDetectionLog;
        const size_t failedLoad = log.find("Failed to load CUDA driver (libcuda.so.1).\n");
        const size_t blank = log.find("\n\n");
        const size_t openCl = log.find("Looking for AMD OpenCL-capable devices...\n");
        const size_t ready = log.find("OpenCL initialized successfully.\n");
        const size_t check = log.find("Checking OpenCL GPU #1:\nGPU device name is: ");
        const size_t passed = log.find(kPassed);
        EXPECT_EQ(log.rfind(kCudaHeader, 0), 0u) << log;
        // A text that is not found gives npos, the largest position. The rising chain that ends in
        // the check of the last position against npos therefore proves that every piece is present
        // as well as in order.
        EXPECT_LT(failedLoad, blank) << log;
        // The first blank line in the log must stand directly before the OpenCL heading, so the
        // CUDA part contains none of its own.
        EXPECT_EQ(blank + 2, openCl) << log;
        EXPECT_LT(openCl, ready);
        EXPECT_LT(ready, check);
        EXPECT_LT(check, passed);
        EXPECT_NE(passed, std::string::npos);

        // The slot works: a context on the device with both kernel sets.
        GrowingMemoryStack* stack = nullptr;
        int32_t kind = -1;
        ASSERT_TRUE(gpuDeviceManager->acquireSlot(&stack, &kind, 0, false));
        EXPECT_EQ(kind, kGpuApiOpenCl);
        EXPECT_NE(gpuDeviceManager->getCurrentDeviceLimits(), nullptr);
        // The slot is given back before the block ends, because the session then shuts down the
        // layer that owns it.
        gpuDeviceManager->releaseSlot(false);
    }
    EXPECT_EQ(gpuDeviceManager, nullptr);
    EXPECT_EQ(GpuApiPair[0], nullptr);
    EXPECT_EQ(GpuApiPair[1], nullptr);
    EXPECT_TRUE(livePerformanceSettings == before);
    // Compared by itself, so the check holds whether or not the equality operator covers this
    // field.
    EXPECT_EQ(livePerformanceSettings.trimMemoryOnRelease, before.trimMemoryOnRelease);
    EXPECT_EQ(cpuThreadCount.load(), threadsBefore);
    EXPECT_EQ(oclKernelProviders().rowCount, 0);
}

// Two CUDA devices of which the second fails its test, then POCL: the CUDA
// device keeps index 0, the OpenCL device takes index 1.
TEST(GpuLayerSessionTest, OpenClDevicesFollowTheUsableCudaDevices) {
    if (!LUMORA_HAVE_CUBINS) GTEST_SKIP() << "built without CUDA modules";
    // Declared before the session and so destroyed after it: the session's destructor shuts the
    // layer down while the driver still stands.
    FakeCudaDriver driver;
    driver.devices = {{"New Board", 7, 5, 8000000000, 6000000000, 1024},
                      {"Old Board", 6, 1, 8000000000, 6000000000, 1024}};
    test::GpuLayerSession session;
    if (!session.ready()) GTEST_SKIP() << session.skipReason();
    const PerformanceSettings& live = livePerformanceSettings;
    EXPECT_EQ(live.cudaDeviceCount, 1);
    EXPECT_EQ(live.openClDeviceCount, 1);
    EXPECT_EQ(live.deviceCount, 2);
    EXPECT_EQ(live.nativeDeviceIndex[0], 0);
    // Native indices count within each API, so the first CUDA device and the first OpenCL device
    // both have 0 although their places in the common list differ.
    EXPECT_EQ(live.nativeDeviceIndex[1], 0);
    EXPECT_EQ(session.device(), 1);
    // The session enables OpenCL devices only; the usable CUDA board is listed but stays off.
    EXPECT_EQ(live.deviceEnabled[0], 0);
    EXPECT_EQ(live.deviceEnabled[1], 1);
    // Two devices with two slots each, the disabled board counted too.
    EXPECT_EQ(gpuDeviceManager->slotCount(), 4u);
    EXPECT_EQ(cudaPart(gpuDetectionLog),
              std::string(kCudaHeader) + kCudaReady + cudaCheck(1, "New Board") + kPassed +
                  cudaCheck(2, "Old Board") + "No kernel image found for compute capability 6.1\n" +
                  kFailed + "\n");
    char name[GpuDeviceManager::kDisplayNameSize];
    gpuDeviceManager->getDeviceDisplayName(0, name);
    // The name is unique among the usable devices, so it carries no number.
    EXPECT_STREQ(name, "New Board");
}

}  // namespace
}  // namespace lumora
