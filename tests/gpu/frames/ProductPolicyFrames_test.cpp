// The product's device policy on the portable runtime disguised as an AMD
// platform: detection builds the packed program source once per device and
// accepts the device, frames run on it as close to the CPU as under the
// portable runtime's policy, and later contexts reuse the kept binary. A
// device whose programs do not build is refused at detection, and frames
// then run on the CPU without an error line.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../GpuLayerSession.h"
#include "../opencl/OpenClTestSupport.h"
#include "WholeFrameSupport.h"
#include "gpu/GpuDetectionLog.h"
#include "gpu/GpuFaultInjection.h"
#include "gpu/opencl/OpenClProgramStore.h"

namespace lumora {
namespace {

using test::FrameCase;
using testing_support::SyntheticClip;

const FrameCase kCase = {"product", stUInt8, false, cmLumaRec601, 1, 640, 400, 6.5, 0.25};
constexpr int kProgramsPerDevice = 2;  // the filter and the motion program

class ProductPolicyFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = test::poclSkipReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        cpu_ = test::filterClipFrame(clip_, kCase);
        ASSERT_TRUE(cpu_.filtered);
        shim_ = std::make_unique<test::DriverShim>();
        shim_->setDisguise(test::amdDevice("Tahiti", "1268.1"));
    }
    void TearDown() override {
        GpuFaultInjection::reset();
        gpu_.reset();
        shim_.reset();
        OpenClProgramStore::instance().setSourceAppendix("");
    }

    void start() {
        gpu_ = std::make_unique<test::GpuLayerSession>(
            test::GpuLayerSession::Options{false, 3, /*productPolicy=*/true});
    }

    // Filters the frame with launches counted: complete, without a GPU
    // failure or an error-log line.
    test::FrameRun filterCleanly() {
        GpuFaultInjection::reset();
        test::ErrorLogCapture capture;
        const test::FrameRun run = test::filterClipFrame(clip_, kCase);
        EXPECT_TRUE(run.filtered);
        EXPECT_FALSE(run.gpuFailed);
        EXPECT_EQ(capture.text(), "");
        return run;
    }

    SyntheticClip clip_ = test::makeFrameClip(kCase);
    test::FrameRun cpu_;
    std::unique_ptr<test::DriverShim> shim_;
    std::unique_ptr<test::GpuLayerSession> gpu_;
};

TEST_F(ProductPolicyFramesTest, DeviceBuildsOnceAndFramesRunOnIt) {
    OpenClProgramStore& store = OpenClProgramStore::instance();
    // A source no earlier test of this process has built.
    store.setSourceAppendix("\n// built by the product-policy frame test\n");
    const int buildsBefore = store.sourceBuildCount();
    start();
    ASSERT_TRUE(gpu_->ready()) << gpu_->skipReason();
    EXPECT_NE(gpuDetectionLog.find("Check passed - will attempt to use the device"),
              std::string::npos)
        << gpuDetectionLog;
    // Detection built each program once.
    const int buildsAfterDetection = store.sourceBuildCount();
    EXPECT_EQ(buildsAfterDetection - buildsBefore, kProgramsPerDevice);

    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const test::FrameRun run = filterCleanly();
        EXPECT_GT(GpuFaultInjection::count(GpuFaultKind::launch), 0);
        const test::Difference d = test::differenceOf(run.planes, cpu_.planes);
        EXPECT_LE(d.largest, kCase.maxBound);
        EXPECT_LE(d.mean, kCase.meanBound);
        // The next frame's contexts are new ones.
        gpuDeviceManager->releaseAllContexts(false);
    }
    EXPECT_EQ(store.sourceBuildCount(), buildsAfterDetection);
}

TEST_F(ProductPolicyFramesTest, BrokenSourceRefusesTheDeviceAndFramesRunOnTheCpu) {
    OpenClProgramStore::instance().setSourceAppendix("\nthis is not OpenCL C;\n");
    start();
    EXPECT_FALSE(gpu_->ready());
    EXPECT_EQ(livePerformanceSettings.openClDeviceCount, 0);
    const std::string& detection = gpuDetectionLog;
    const size_t refusal = detection.find("The GPU programs could not be built for this device:\n");
    ASSERT_NE(refusal, std::string::npos) << detection;
    // The build log's first lines follow, then the verdict.
    EXPECT_NE(detection.find("error", refusal), std::string::npos) << detection;
    EXPECT_NE(detection.find("Check failed - will not use the device", refusal), std::string::npos)
        << detection;

    const test::FrameRun run = filterCleanly();
    EXPECT_EQ(GpuFaultInjection::count(GpuFaultKind::launch), 0);
    EXPECT_EQ(test::differenceOf(run.planes, cpu_.planes).largest, 0.0);
}

}  // namespace
}  // namespace lumora
