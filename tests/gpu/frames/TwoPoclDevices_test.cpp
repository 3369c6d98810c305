// Two devices of the portable runtime (POCL_DEVICES="pthread pthread") in
// one OpenCL context, behind the tests' checking driver layer, which answers
// the info queries as the standard says: detection accepts both devices and
// builds each program from source once on each, frames filtered on both
// stay within the whole-frame tolerance of the CPU, a failed launch on
// either device remakes that device's context from its own kept binary, a
// kept binary that no longer loads is rebuilt from source once, and a later
// detection makes the programs from the kept binaries. POCL as it is keeps
// each device's binary too.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "../GpuLayerSession.h"
#include "../opencl/CheckingDriverLayer.h"
#include "../opencl/OpenClTestSupport.h"
#include "WholeFrameSupport.h"
#include "gpu/GpuApiPair.h"
#include "gpu/GpuDetectionLog.h"
#include "gpu/opencl/GPUOpenCLApi.h"
#include "gpu/opencl/OpenClDriver.h"
#include "gpu/opencl/OpenClProgramStore.h"

namespace lumora {
namespace {

const test::FrameCase kCase = {"two devices", stUInt8, false, cmLumaRec601, 1, 640, 400, 6.5, 0.25};
constexpr int kProgramsPerDevice = 2;  // the filter and the motion program
constexpr int kDevices = 2;

// The devices of the first platform, as the runtime offers them.
cl_uint poclDeviceCount() {
    const OpenClDriverTable* cl = openClDriver();
    cl_platform_id platform = nullptr;
    cl_uint count = 0;
    if (cl == nullptr || cl->clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS ||
        cl->clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS) {
        return 0;
    }
    return count;
}

class TwoPoclDevicesTest : public ::testing::Test {
protected:
    // Read by POCL when it starts: a process that started it before has one device.
    static void SetUpTestSuite() { setenv("POCL_DEVICES", "pthread pthread", 1); }

    void SetUp() override {
        const std::string reason = test::poclSkipReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        if (poclDeviceCount() < kDevices)
            GTEST_SKIP() << "POCL started with one device before POCL_DEVICES was set";
        cpu_ = test::filterClipFrame(clip_, kCase);
        ASSERT_TRUE(cpu_.filtered);
        // A source no earlier test of this process has built.
        OpenClProgramStore::instance().setSourceAppendix("\n// built by the two-device test\n");
    }

    // Starts the layer on both devices, behind the checking layer or on
    // the runtime as it is.
    void start(bool checking) {
        if (checking) shim_ = std::make_unique<test::DriverShim>();
        gpu_ = std::make_unique<test::GpuLayerSession>(
            test::GpuLayerSession::Options{/*gpuOnly=*/true, 3, /*productPolicy=*/false, kDevices});
        ASSERT_TRUE(gpu_->ready()) << gpu_->skipReason();
        const auto* api = static_cast<GPUOCLApi*>(GpuApiPair[kGpuApiOpenCl]);
        for (int d = 0; d < kDevices; ++d)
            ids_[d] = api->deviceIdOf(livePerformanceSettings.nativeDeviceIndex[d]);
    }
    void TearDown() override {
        gpu_.reset();
        shim_.reset();
        OpenClProgramStore::instance().setSourceAppendix("");
    }

    test::FrameRun filterClose(bool expectFailure) {
        test::ErrorLogCapture capture;
        const test::FrameRun run = test::filterClipFrame(clip_, kCase);
        EXPECT_TRUE(run.filtered);
        EXPECT_EQ(run.gpuFailed, expectFailure);
        if (!expectFailure) EXPECT_EQ(capture.text(), "");
        const test::Difference d = test::differenceOf(run.planes, cpu_.planes);
        EXPECT_LE(d.largest, kCase.maxBound);
        EXPECT_LE(d.mean, kCase.meanBound);
        return run;
    }

    void expectSourceBuilds(int first, int second) {
        EXPECT_EQ(test::buildsOn(ids_[0]).fromSource, first);
        EXPECT_EQ(test::buildsOn(ids_[1]).fromSource, second);
    }

    testing_support::SyntheticClip clip_ = test::makeFrameClip(kCase);
    test::FrameRun cpu_;
    std::unique_ptr<test::DriverShim> shim_;
    std::unique_ptr<test::GpuLayerSession> gpu_;
    cl_device_id ids_[kDevices] = {};
};

int countOf(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

TEST_F(TwoPoclDevicesTest, EachDeviceBuildsOnceAndKeepsItsOwnBinary) {
    start(/*checking=*/true);
    ASSERT_NE(ids_[0], ids_[1]);
    EXPECT_EQ(countOf(gpuDetectionLog, "Check passed - will attempt to use the device\n"), kDevices)
        << gpuDetectionLog;
    expectSourceBuilds(kProgramsPerDevice, kProgramsPerDevice);

    {
        SCOPED_TRACE("frames on both devices");
        for (int frame = 0; frame < 2; ++frame) {
            filterClose(false);
            gpuDeviceManager->releaseAllContexts(false);
        }
        for (cl_device_id id : ids_) {
            EXPECT_GT(test::launchesOn(id), 0);
            EXPECT_GE(test::buildsOn(id).fromBinary, kProgramsPerDevice);
        }
        expectSourceBuilds(kProgramsPerDevice, kProgramsPerDevice);
    }

    for (int d = 0; d < kDevices; ++d) {
        SCOPED_TRACE("a launch fails on device " + std::to_string(d));
        const int loads = test::buildsOn(ids_[d]).fromBinary;
        test::failNextLaunchOn(ids_[d]);
        filterClose(true);
        filterClose(false);
        EXPECT_GT(test::buildsOn(ids_[d]).fromBinary, loads);
        expectSourceBuilds(kProgramsPerDevice, kProgramsPerDevice);
    }

    {
        SCOPED_TRACE("the second device's kept binary no longer loads");
        gpuDeviceManager->releaseAllContexts(false);
        test::refuseNextBinaryLoad(ids_[1]);
        filterClose(false);
        expectSourceBuilds(kProgramsPerDevice, kProgramsPerDevice + 1);
        gpuDeviceManager->releaseAllContexts(false);
        filterClose(false);
        expectSourceBuilds(kProgramsPerDevice, kProgramsPerDevice + 1);
    }

    {
        SCOPED_TRACE("a later detection in the process");
        // It makes the programs as the contexts after it will: from the
        // kept binaries, and from source where one no longer loads.
        gpu_.reset();
        const int loads = test::buildsOn(ids_[1]).fromBinary;
        test::refuseNextBinaryLoad(ids_[0]);
        gpu_ = std::make_unique<test::GpuLayerSession>(
            test::GpuLayerSession::Options{/*gpuOnly=*/true, 3, /*productPolicy=*/false, kDevices});
        ASSERT_TRUE(gpu_->ready()) << gpu_->skipReason();
        expectSourceBuilds(kProgramsPerDevice + 1, kProgramsPerDevice + 1);
        EXPECT_EQ(test::buildsOn(ids_[1]).fromBinary, loads + kProgramsPerDevice);
        filterClose(false);
    }

    EXPECT_EQ(test::shortInfoQueries(), 0);
    EXPECT_EQ(test::foreignBinaryLoads(), 0);
}

// POCL as it is lists a program's binaries for the devices it was built
// for only: each device still keeps its own and builds once.
TEST_F(TwoPoclDevicesTest, TheLenientRuntimeAlsoKeepsEachDevicesBinary) {
    OpenClProgramStore& store = OpenClProgramStore::instance();
    store.setSourceAppendix("\n// built by the two-device test on POCL as it is\n");
    const int before = store.sourceBuildCount();
    start(/*checking=*/false);
    EXPECT_EQ(store.sourceBuildCount() - before, kDevices * kProgramsPerDevice);
    for (int frame = 0; frame < 2; ++frame) {
        filterClose(false);
        gpuDeviceManager->releaseAllContexts(false);
    }
    EXPECT_EQ(store.sourceBuildCount() - before, kDevices * kProgramsPerDevice);
}

}  // namespace
}  // namespace lumora
