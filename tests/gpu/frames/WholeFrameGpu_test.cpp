// Whole frames filtered with one GPU slot on the portable CPU runtime beside
// three CPU threads, and on the GPU slot only, against CPU-only filtering of
// the same frames. The GPU stages work on whole levels and groups and dither
// by position, so outputs differ slightly: the table bounds the differences
// at what was measured with a margin. The motion search is exact.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "../GpuLayerSession.h"
#include "WholeFrameSupport.h"
#include "engine/FilterRecords.h"
#include "engine/foundation/Atomics.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/scheduling/GpuWorkCounters.h"
#include "engine/temporal/MotionCompensator.h"
#include "gpu/GpuDeviceManager.h"
#include "gpu/GpuFaultInjection.h"

namespace lumora {
namespace {

using test::FrameCase;
using testing_support::SyntheticClip;

// A device budget that makes a 640 x 400 frame need several tile groups.
constexpr uint64_t kLoweredBudget = 16ull << 20;
constexpr int64_t kCpuThreads = 4;  // the GPU participant and three CPU threads

// The fields of interlaced frames are searched on their own: 1280 x 800
// frames give fields of 1280 x 400, enough for one GPU level.
const FrameCase kCases[] = {
    {"uint8_progressive_rec601_r1", stUInt8, false, cmLumaRec601, 1, 640, 400, 6.5, 0.25},
    {"uint16_progressive_rgb_r2", stUInt16, false, cmRgb, 2, 640, 400, 7.0, 0.04},
    {"float_progressive_mean_r0", stFloat, false, cmLumaMean, 0, 640, 400, 8.0, 0.04},
    {"uint16_interlaced_rec601_r0", stUInt16, true, cmLumaRec601, 0, 640, 200, 10.0, 0.05},
    {"uint8_interlaced_mean_r1", stUInt8, true, cmLumaMean, 1, 1280, 400, 6.5, 0.25},
    {"float_progressive_rgb_r1", stFloat, false, cmRgb, 1, 1280, 800, 8.5, 0.04},
};

class WholeFrameGpuTest : public ::testing::TestWithParam<FrameCase> {};

// Holds the CPU participants of a pass at their next tile until the GPU
// participant has taken its first group, so that the run beside the CPU
// threads checks the sharing and not the scheduler: on a loaded machine the
// CPU threads could otherwise finish the frame while the slot's context is
// still being made current. The engine asks its notifier before every tile,
// and a pass's GPU participant owns its slot before any CPU participant of
// the pass starts (they start on the CPU because no slot was free). A slot
// owned by the motion search holds nobody. Installs a fault probe, which a
// later GpuFaultInjection::reset removes.
class GpuFirstGate : public TerminateNotifier {
public:
    GpuFirstGate() {
        lastAcquirer.store(0);
        GpuFaultInjection::setProbe(&GpuFirstGate::recordAcquirer);
    }
    ~GpuFirstGate() override { GpuFaultInjection::setProbe(nullptr); }

    bool isTerminated() override {
        // Bounded, so that a GPU participant that never takes a group fails
        // the check instead of hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (mustWait() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    // Who acquired a slot's context last, and for the GPU stage of which
    // kind of job (0: outside a pass, the motion search).
    static void recordAcquirer(GpuFaultKind kind, bool /*fails*/) {
        if (kind != GpuFaultKind::context) return;
        lastAcquirer.store(uint64_t(currentThreadId()) << 32 | uint32_t(currentGpuStageKind()));
    }

    static bool mustWait() {
        if (currentGpuStageKind() != 0) return false;  // the GPU participant itself
        if (gpuGroupsTaken(jkSpatial) + gpuGroupsTaken(jkTemporal) > 0) return false;
        const uint64_t self = currentThreadId();
        for (uint64_t slot = 0; slot < gpuDeviceManager->slotCount(); ++slot) {
            const uint64_t owner = gpuDeviceManager->slotOwner(int(slot));
            if (owner == 0 || owner == self) continue;
            const uint64_t acquirer = lastAcquirer.load();
            const bool motionSearch = acquirer >> 32 == owner && uint32_t(acquirer) == 0;
            if (!motionSearch) return true;
        }
        return false;
    }

    static inline std::atomic<uint64_t> lastAcquirer{0};
};

void resetCounts() {
    resetGpuWorkCounts();
    GpuFaultInjection::reset();
    GpuFaultInjection::limitMemoryBudget(kLoweredBudget);
}

TEST_P(WholeFrameGpuTest, GpuFramesStayCloseToCpuFrames) {
    const FrameCase& c = GetParam();
    const SyntheticClip clip = test::makeFrameClip(c);
    const int64_t savedThreads = cpuThreadCount;
    cpuThreadCount = kCpuThreads;
    const test::FrameRun cpu = test::filterClipFrame(clip, c);
    cpuThreadCount = savedThreads;
    ASSERT_TRUE(cpu.filtered);

    test::GpuLayerSession gpu({/*gpuOnly=*/false, /*cpuThreads=*/kCpuThreads});
    if (!gpu.ready()) GTEST_SKIP() << gpu.skipReason();
    // As after the plug-in's first frame: the slot's context is made and
    // parked, so the GPU participant starts with the CPU threads.
    ASSERT_TRUE(test::filterClipFrame(clip, c).filtered);
    for (const bool gpuOnly : {false, true}) {
        SCOPED_TRACE(gpuOnly ? "GPU only" : "GPU slot and CPU threads");
        ASSERT_TRUE(test::setGpuOnly(gpuOnly));
        resetCounts();
        GpuFirstGate gate;
        test::CaseEngine engine(c);
        engine.engine().terminateNotifier = &gate;
        const test::FrameRun run = engine.filter(clip);
        ASSERT_TRUE(run.filtered);
        EXPECT_FALSE(run.gpuFailed);
        const int64_t spatialGroups = gpuGroupsTaken(jkSpatial);
        const int64_t temporalGroups = gpuGroupsTaken(jkTemporal);
        const int64_t motionLevels = GpuFaultInjection::count(GpuFaultKind::motionLevel);
        GpuFaultInjection::reset();
        // Alone on the frame, the GPU takes every group, several per pass;
        // beside the CPU threads, which the gate holds until it has one, at
        // least one.
        if (gpuOnly) {
            EXPECT_GE(spatialGroups, 3);
            if (c.radius > 0) EXPECT_GE(temporalGroups, 3);
        } else {
            EXPECT_GE(spatialGroups + temporalGroups, 1);
        }
        if (c.radius > 0) {
            EXPECT_GE(motionLevels, 2 * c.radius);  // at least one GPU level per neighbour
        }
        EXPECT_EQ(gpuGroupsReturned(jkSpatial) + gpuGroupsReturned(jkTemporal), 0);
        EXPECT_EQ(gpuDeviceManager->idleSlotCount(), gpuDeviceManager->slotCount());

        const test::Difference d = test::differenceOf(run.planes, cpu.planes);
        std::printf(
            "%s%s: largest difference %.3f, mean %.5f (groups: spatial %lld, temporal "
            "%lld; GPU motion levels %lld)\n",
            c.name, gpuOnly ? " GPU only" : "", d.largest, d.mean, (long long)spatialGroups,
            (long long)temporalGroups, (long long)motionLevels);
        EXPECT_LE(d.largest, c.maxBound);
        EXPECT_LE(d.mean, c.meanBound);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeFrameGpuTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FrameCase>& info) {
                             return std::string(info.param.name);
                         });

// The compensated neighbours and the level measures of a whole window are the
// same whether the fine levels are searched on the GPU or not: 640 x 400
// reaches one GPU level, 1280 x 800 two.
TEST(WholeFrameMotionTest, GpuSearchGivesTheCpuCompensation) {
    struct Size {
        int64_t width, height;
        int64_t gpuLevels;
    };
    for (const Size size : {Size{640, 400, 1}, Size{1280, 800, 2}}) {
        SCOPED_TRACE(size.width);
        const FrameCase c{"motion",   stUInt8,     false, cmLumaRec601, 2,
                          size.width, size.height, 0.0,   0.0};
        const SyntheticClip clip = test::makeFrameClip(c);
        const int64_t n = 2 * c.radius;
        const Image* neighbours[4];
        for (int64_t k = 0; k < n; ++k) {
            neighbours[k] = clip.frames[size_t(k < c.radius ? k : k + 1)].get();
        }
        const Image* current = clip.frames[size_t(c.radius)].get();
        std::vector<GrowingMemoryStack> stacks(32);

        auto compensate = [&](Image* outputs, MotionMeasures* measures) {
            Image* out[4];
            for (int64_t k = 0; k < n; ++k) out[k] = &outputs[k];
            MotionCompensator compensator;
            EXPECT_TRUE(
                compensator.compensate(neighbours, out, current, 0, n, measures, stacks.data()));
            return compensator.gpuFailed();
        };
        Image cpuOutputs[4], gpuOutputs[4];
        MotionMeasures cpuMeasures[4], gpuMeasures[4];
        compensate(cpuOutputs, cpuMeasures);

        test::GpuLayerSession gpu({false, kCpuThreads});
        if (!gpu.ready()) GTEST_SKIP() << gpu.skipReason();
        GpuFaultInjection::reset();
        EXPECT_FALSE(compensate(gpuOutputs, gpuMeasures));
        EXPECT_EQ(GpuFaultInjection::count(GpuFaultKind::motionLevel), n * size.gpuLevels);
        GpuFaultInjection::reset();

        const size_t planeBytes = size_t(size.width * size.height);
        for (int64_t k = 0; k < n; ++k) {
            SCOPED_TRACE(k);
            for (int m = 0; m < kMaxMotionLevels; ++m) {
                EXPECT_EQ(cpuMeasures[k][m], gpuMeasures[k][m]);
            }
            for (int p = 0; p < 3; ++p) {
                EXPECT_EQ(std::memcmp(cpuOutputs[k].planes[p], gpuOutputs[k].planes[p], planeBytes),
                          0)
                    << "plane " << p;
            }
        }
    }
}

}  // namespace
}  // namespace lumora
