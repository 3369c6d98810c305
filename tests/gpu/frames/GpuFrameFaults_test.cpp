// Whole frames on the portable CPU runtime with one GPU operation made to
// fail (or a GPU stage's host allocation): every fault ends with the complete frame, the failure
// recorded and logged once per failing participant, every slot idle and no device memory left once
// the contexts are released. Also: an abort during a GPU group, and later frames after a failure.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "../GpuLayerSession.h"
#include "WholeFrameSupport.h"
#include "engine/scheduling/GpuWorkCounters.h"
#include "gpu/GpuFaultInjection.h"
#include "gpu/opencl/OpenClProgramStore.h"

namespace lumora {
namespace {

using test::FrameCase;
using testing_support::SyntheticClip;

const std::string kFallBack = "Continuing processing using CPU only...";
// The GPU error report's first words (also within "Internal GPU error at").
const std::string kGpuErrorReport = "GPU error at ";
const std::string kBadAlloc = "std::bad_alloc";

// One GPU level per neighbour, a temporal and a spatial pass.
const FrameCase kFaultCase = {"fault", stUInt8, false, cmLumaRec601, 1, 640, 400, 6.5, 0.25};
constexpr uint64_t kLoweredBudget = 16ull << 20;
constexpr int64_t kCpuThreads = 4;

// Where the armed call failed: the job kind whose GPU stage ran on the
// failing thread (0: the motion search).
std::atomic<int32_t> failedInKind{-1};
std::atomic<int32_t> failures{0};

void recordFailure(GpuFaultKind, bool fails) {
    if (!fails) return;
    failedInKind.store(currentGpuStageKind());
    failures.fetch_add(1);
}

class GpuFrameFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const int64_t saved = cpuThreadCount;
        cpuThreadCount = kCpuThreads;
        cpu_ = test::filterClipFrame(clip_, kFaultCase);
        cpuThreadCount = saved;
        ASSERT_TRUE(cpu_.filtered);
        gpu_ = std::make_unique<test::GpuLayerSession>(
            test::GpuLayerSession::Options{false, kCpuThreads});
        if (!gpu_->ready()) GTEST_SKIP() << gpu_->skipReason();
        nativeDevice_ = livePerformanceSettings.nativeDeviceIndex[gpu_->device()];
    }
    void TearDown() override {
        GpuFaultInjection::reset();
        gpu_.reset();
    }

    void startCounting() {
        GpuFaultInjection::reset();
        resetGpuWorkCounts();
        GpuFaultInjection::limitMemoryBudget(kLoweredBudget);
        GpuFaultInjection::setProbe(&recordFailure);
        failedInKind = -1;
        failures = 0;
    }

    // Every slot idle, and after the parked contexts are gone no allocation
    // of the device is left.
    void expectNothingHeld() {
        EXPECT_EQ(gpuDeviceManager->idleSlotCount(), gpuDeviceManager->slotCount());
        gpuDeviceManager->releaseAllContexts(false);
        EXPECT_EQ(test::liveAllocations(nativeDevice_), 0);
    }

    void expectCloseToCpu(const test::FrameRun& run) {
        ASSERT_TRUE(run.filtered);
        const test::Difference d = test::differenceOf(run.planes, cpu_.planes);
        EXPECT_LE(d.largest, kFaultCase.maxBound);
        EXPECT_LE(d.mean, kFaultCase.meanBound);
    }

    SyntheticClip clip_ = test::makeFrameClip(kFaultCase);
    test::FrameRun cpu_;
    std::unique_ptr<test::GpuLayerSession> gpu_;
    uint8_t nativeDevice_ = 0;
};

const char* kindName(GpuFaultKind kind) {
    static const char* const kNames[] = {"launch",        "copy",           "allocation",
                                         "context",       "constantUpload", "motionLevel",
                                         "hostAllocation"};
    return kNames[int(kind)];
}

TEST_F(GpuFrameFaultsTest, EveryKindOfFaultEndsWithTheCompleteFrame) {
    // GPU only, so that every frame makes the same calls in the same order.
    ASSERT_TRUE(test::setGpuOnly(true));
    // Calls of each kind in a frame without faults.
    startCounting();
    ASSERT_TRUE(test::filterClipFrame(clip_, kFaultCase).filtered);
    const int sourceBuilds = OpenClProgramStore::instance().sourceBuildCount();
    int64_t calls[kGpuFaultKindCount];
    for (int k = 0; k < kGpuFaultKindCount; ++k)
        calls[k] = GpuFaultInjection::count(GpuFaultKind(k));
    expectNothingHeld();

    for (int k = 0; k < kGpuFaultKindCount; ++k) {
        const GpuFaultKind kind = GpuFaultKind(k);
        ASSERT_GT(calls[k], 0) << kindName(kind);
        bool stageFailed = false;
        // The first, a middle and the last call: the motion search, the
        // temporal and the spatial stage each get some.
        for (const int64_t call : {int64_t(1), (calls[k] + 1) / 2, calls[k]}) {
            SCOPED_TRACE(std::string(kindName(kind)) + " call " + std::to_string(call));
            startCounting();
            GpuFaultInjection::arm(kind, call);
            test::ErrorLogCapture log;
            const test::FrameRun run = test::filterClipFrame(clip_, kFaultCase);
            expectCloseToCpu(run);
            ASSERT_EQ(failures.load(), 1);
            const int32_t where = failedInKind.load();
            const bool inStage = where == jkSpatial || where == jkTemporal;
            stageFailed = stageFailed || inStage;
            std::printf("%s fault at call %lld of %lld: in %s\n", kindName(kind), (long long)call,
                        (long long)calls[k],
                        where == jkSpatial ? "spatial stage"
                                           : (where == jkTemporal ? "temporal stage"
                                                                  : "motion "
                                                                    "search or "
                                                                    "slot"));
            EXPECT_TRUE(run.gpuFailed);
            // A failed host allocation is logged as itself, a GPU fault as a GPU error.
            const bool hostFault = kind == GpuFaultKind::hostAllocation;
            EXPECT_EQ(log.count(kGpuErrorReport), hostFault ? 0 : 1) << log.text();
            EXPECT_EQ(log.count(kBadAlloc), hostFault ? 1 : 0) << log.text();
            EXPECT_EQ(log.count(kFallBack), inStage ? 1 : 0) << log.text();
            if (inStage) {
                EXPECT_LE(gpuGroupsReturned(FilterJobKind(where)), 1);
            }
            expectNothingHeld();
        }
        if (kind != GpuFaultKind::motionLevel) {
            EXPECT_TRUE(stageFailed) << kindName(kind) << " never failed inside a stage";
        }
    }
    // The contexts remade after the failures came from the kept binaries.
    EXPECT_EQ(OpenClProgramStore::instance().sourceBuildCount(), sourceBuilds);
}

// After a GPU failure the slot's context is destroyed, not parked: the next
// frame runs on the GPU again without failing or logging.
// Fails the first launch of the spatial stage that comes after the armed probe.
void failFirstSpatialLaunch(GpuFaultKind kind, bool fails) {
    if (fails) {
        failedInKind.store(currentGpuStageKind());
        failures.fetch_add(1);
        return;
    }
    if (kind == GpuFaultKind::launch && currentGpuStageKind() == jkSpatial &&
        failures.load() == 0 && !GpuFaultInjection::armed(kind)) {
        GpuFaultInjection::arm(kind, 1);
    }
}

TEST_F(GpuFrameFaultsTest, TheFrameAfterAFailureRunsOnTheGpuWithoutANewLogLine) {
    // GPU only, so that the GPU takes groups of both passes in every frame.
    ASSERT_TRUE(test::setGpuOnly(true));
    test::CaseEngine engine(kFaultCase);
    startCounting();
    GpuFaultInjection::setProbe(&failFirstSpatialLaunch);
    test::ErrorLogCapture log;
    const test::FrameRun first = engine.filter(clip_);
    expectCloseToCpu(first);
    EXPECT_TRUE(first.gpuFailed);
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(failedInKind.load(), jkSpatial);
    EXPECT_EQ(log.count(kFallBack), 1);
    const std::string afterFirst = log.text();

    GpuFaultInjection::setProbe(nullptr);
    engine.engine().clearGpuFailure();
    resetGpuWorkCounts();
    const test::FrameRun second = engine.filter(clip_);
    expectCloseToCpu(second);
    EXPECT_FALSE(second.gpuFailed);
    EXPECT_GE(gpuGroupsTaken(jkSpatial), 1);
    EXPECT_GE(gpuGroupsTaken(jkTemporal), 1);
    EXPECT_EQ(log.text(), afterFirst);
    expectNothingHeld();
}

// An abort requested while the GPU works on a group: the frame reports the
// abort, nothing stays held, and the engine filters the next frame whole.
std::atomic<FilterEngine*> abortingEngine{nullptr};
std::atomic<int64_t> spatialLaunches{0};

void abortInSpatialGroup(GpuFaultKind kind, bool) {
    if (kind != GpuFaultKind::launch || currentGpuStageKind() != jkSpatial) return;
    if (spatialLaunches.fetch_add(1) == 20) {
        if (FilterEngine* engine = abortingEngine.load()) engine->requestAbort();
    }
}

TEST_F(GpuFrameFaultsTest, AnAbortDuringAGpuGroupLosesNothing) {
    test::CaseEngine engine(kFaultCase);
    startCounting();
    spatialLaunches = 0;
    abortingEngine = &engine.engine();
    GpuFaultInjection::setProbe(&abortInSpatialGroup);
    const test::FrameRun aborted = engine.filter(clip_);
    GpuFaultInjection::setProbe(nullptr);
    abortingEngine = nullptr;
    EXPECT_FALSE(aborted.filtered);
    EXPECT_GT(spatialLaunches.load(), 20);
    EXPECT_EQ(gpuDeviceManager->idleSlotCount(), gpuDeviceManager->slotCount());

    const test::FrameRun next = engine.filter(clip_);
    expectCloseToCpu(next);
    EXPECT_FALSE(next.gpuFailed);
    expectNothingHeld();
}

}  // namespace
}  // namespace lumora
