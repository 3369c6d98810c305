// The temporal GPU stage on the portable CPU runtime against the CPU stage,
// its group capacity, and its fall-back when a device call fails mid-group.

#include "engine/gpustages/TemporalStageGpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../GpuTestSupport.h"
#include "PoclSlotFixture.h"
#include "TemporalWindow.h"
#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/image/Image.h"
#include "engine/scheduling/TileTree.h"
#include "engine/temporal/TemporalStage.h"
#include "gpu/GPUError.h"
#include "gpu/PerformanceSettings.h"

namespace lumora {
namespace {

using test::StageOutput;
using test::TemporalWindow;
using testing_support::loadPlanes;
using testing_support::RgbPlanes;

// Groups of two to four leaves, so that a frame takes several.
constexpr uint64_t kGroupBudget = kTemporalGpuBytesPerPixel * 50000;

// The OpenCL interface failing its k-th device-to-device or device-to-host
// copy (0: none), as a device that stops answering would. Its one in-order
// queue also serves as transfer streams when a test asks the stage for two:
// an awaited event is then only released.
class FailingCopyApi : public GPUOCLApi {
public:
    int failAt = 0;
    int copies = 0;

    void waitAndDestroyEvent(uint64_t& event) override {
        const uint64_t awaited = event;
        event = 0;
        if (awaited != 0) destroyEvent(awaited);
    }

    void memcpyDtoD(uint64_t s, uint64_t d, uint32_t bytes) override {
        count();
        GPUOCLApi::memcpyDtoD(s, d, bytes);
    }
    void memcpyDtoH(uint64_t s, void* d, uint32_t bytes, uint64_t offset) override {
        count();
        GPUOCLApi::memcpyDtoH(s, d, bytes, offset);
    }
    void memcpyDtoHRect(uint64_t s, uint64_t sx, uint64_t sr, uint64_t sp, void* d, uint64_t dx,
                        uint64_t dr, uint64_t dp, uint64_t w, uint64_t h) override {
        count();
        GPUOCLApi::memcpyDtoHRect(s, sx, sr, sp, d, dx, dr, dp, w, h);
    }

private:
    void count() {
        if (++copies == failAt) throw GPUError(0, true, gekNativeError, -5);
    }
};

struct Difference {
    double largest = 0.0;
    double mean = 0.0;
};

Difference differenceOf(const std::vector<float>& a, const std::vector<float>& b) {
    Difference d;
    for (size_t i = 0; i < a.size(); ++i) {
        const double e = std::fabs(double(a[i]) - double(b[i]));
        d.largest = std::max(d.largest, e);
        d.mean += e;
    }
    d.mean /= double(a.size());
    return d;
}

Difference differenceOf(const RgbPlanes& a, const RgbPlanes& b) {
    Difference d;
    for (int p = 0; p < 3; ++p) {
        const Difference plane = differenceOf(a.planes[p], b.planes[p]);
        d.largest = std::max(d.largest, plane.largest);
        d.mean += plane.mean / 3.0;
    }
    return d;
}

class TemporalStageGpuTest : public test::PoclSlotFixture<FailingCopyApi> {
protected:
    void SetUp() override {
        PoclSlotFixture::SetUp();
        if (slot_) slot_->setMemoryBudget(kGroupBudget);
    }
};

TEST(TemporalGroupCapacityTest, TheBudgetSharesButNeverGoBelowOnePaddedLeaf) {
    struct Case {
        int64_t width, height;
        uint64_t budget, contexts;
        int64_t capacity;
    };
    const uint64_t perPixel = kTemporalGpuBytesPerPixel;
    for (const Case& c :
         {Case{1920, 1080, 0, 1, 12544}, Case{1920, 1080, perPixel * 12543, 1, 12544},
          Case{1920, 1080, perPixel * 100000, 1, 100000},
          Case{1920, 1080, perPixel * 100000, 2, 50000},
          Case{1920, 1080, perPixel * 100000 + 399, 1, 100000},
          Case{1920, 1080, uint64_t(1) << 40, 1, 1920 * 1080},
          Case{300, 200, perPixel * 100000, 0, 60000}, Case{64, 48, uint64_t(1) << 40, 1, 12544}}) {
        EXPECT_EQ(temporalGroupCapacity(c.width, c.height, c.budget, c.contexts), c.capacity)
            << c.width << " x " << c.height << ", " << c.budget << " / " << c.contexts;
    }
}

// Bounds of the differences to the CPU stage (frame in 0..255 units, map in
// frames), the largest and mean seen over the table below with a margin:
// groups see more context than leaves (padding, noise maps, the weights'
// box means), and 8-bit sources are accumulated with unquantised weights
// instead of eighths. Seen: 8-bit frame 1.0 / 0.24, map 0.30 / 0.008;
// 16-bit and float frame 0.97 / 0.001, map 0.25 / 0.0009.
struct Bounds {
    double largest, mean, mapLargest, mapMean;
};
Bounds boundsFor(SampleType type) {
    if (type == stUInt8) return {2.0, 0.35, 0.45, 0.02};
    return {1.5, 0.003, 0.4, 0.002};
}

TEST_F(TemporalStageGpuTest, GroupsGiveWhatTheCpuStageGives) {
    for (const SampleType type : {stUInt8, stUInt16, stFloat}) {
        for (const int32_t model : {cmRgb, cmLumaRec601, cmLumaMean}) {
            for (const int radius : {1, 2}) {
                // Without streams as on OpenCL; with two the neighbours
                // alternate between two sets of planes (raw for integers).
                const uint64_t streams = (model + radius) % 2 == 0 ? 0 : 2;
                slot_->limits().transferStreams = streams;
                SCOPED_TRACE(testing::Message()
                             << "type " << int(type) << ", model " << model << ", radius " << radius
                             << ", streams " << streams);
                TemporalWindow window(model, type, radius);
                StageOutput cpu, gpu;
                window.runCpu(cpu);
                api_->copies = 0;
                window.runGpu(gpu, *slotStack_);
                // Three copies start a group's accumulators, four download it.
                EXPECT_EQ(api_->copies % 7, 0);
                EXPECT_GE(api_->copies / 7, 2) << "several groups";
                EXPECT_EQ(window.tree.takeTile(0), nullptr) << "every leaf was taken";
                EXPECT_EQ(window.hostStack.frameDepth(), 0);
                EXPECT_EQ(slotStack_->frameDepth(), 0);
                const Difference frame = differenceOf(loadPlanes(gpu.image), loadPlanes(cpu.image));
                const Difference map = differenceOf(gpu.map, cpu.map);
                const Bounds b = boundsFor(type);
                EXPECT_LE(frame.largest, b.largest);
                EXPECT_LE(frame.mean, b.mean);
                EXPECT_LE(map.largest, b.mapLargest);
                EXPECT_LE(map.mean, b.mapMean);
                for (float v : gpu.map) ASSERT_TRUE(v >= 1.0f && v <= 1.0f + 2 * radius) << v;
            }
        }
    }
}

TEST_F(TemporalStageGpuTest, WithoutUsableNeighboursTheSourceComesThroughInLeafSizedGroups) {
    slot_->setMemoryBudget(0);  // the capacity floor: one padded leaf per group
    for (const SampleType type : {stUInt8, stUInt16, stFloat}) {
        SCOPED_TRACE(int(type));
        TemporalWindow window(cmLumaRec601, type, 1);
        window.excludeAll();
        StageOutput cpu, gpu;
        window.runCpu(cpu);
        window.runGpu(gpu, *slotStack_);
        EXPECT_EQ(window.tree.takeTile(0), nullptr);
        const Difference frame = differenceOf(loadPlanes(gpu.image), loadPlanes(cpu.image));
        EXPECT_LE(frame.largest, type == stUInt16 ? 1e-4 : 0.0);
        for (float v : gpu.map) ASSERT_EQ(v, 1.0f);
    }
}

TEST_F(TemporalStageGpuTest, AFailedCopyGivesTheGroupBackAndTheCpuCompletesTheFrame) {
    // Copies per group: three to start the accumulators, four downloads. So:
    // before any download; after the first plane of the first group has
    // landed; in the second group, the first one finished.
    for (const int failAt : {2, 5, 9}) {
        SCOPED_TRACE(failAt);
        TemporalWindow window(cmLumaRec601, stFloat, 1);
        StageOutput cpu, out;
        window.runCpu(cpu);
        window.prepare(out, 1);
        api_->copies = 0;
        api_->failAt = failAt;
        slot_->offerSlot(slotStack_.get());
        TemporalPassArguments arguments{&window.f.noisyImage, &out.image, out.map.data()};
        TemporalFilterJob job(window.f.engine, arguments, window.tree);
        CapturedErrorLog log;
        EXPECT_TRUE(runParticipant(job, &window.hostStack));
        api_->failAt = 0;
        EXPECT_GE(api_->copies, failAt);
        EXPECT_EQ(window.f.engine.gpuFailed.load(), 1);
        EXPECT_NE(log.text().find("Continuing processing using CPU only..."), std::string::npos);
        EXPECT_FALSE(slot_->slotHeld());
        EXPECT_EQ(window.tree.takeTile(0), nullptr);
        EXPECT_EQ(window.hostStack.frameDepth(), 0);
        EXPECT_EQ(slotStack_->frameDepth(), 0);
        const Bounds b = boundsFor(stFloat);
        const Difference frame = differenceOf(loadPlanes(out.image), loadPlanes(cpu.image));
        EXPECT_LE(frame.largest, b.largest);
        EXPECT_LE(differenceOf(out.map, cpu.map).largest, b.mapLargest);
        for (float v : out.map) ASSERT_GE(v, 1.0f);
    }
}

TEST_F(TemporalStageGpuTest, AnAbortedEngineStopsBeforeTheFirstGroup) {
    TemporalWindow window(cmLumaRec601, stFloat, 1);
    StageOutput out;
    window.f.engine.requestAbort();
    EXPECT_THROW(window.runGpu(out, *slotStack_), ProcessingError);
    EXPECT_EQ(window.hostStack.frameDepth(), 0);
    EXPECT_EQ(slotStack_->frameDepth(), 0);
    EXPECT_EQ(window.tree.takeTile(0), window.tree.leafLevel().first) << "nothing was taken";
}

}  // namespace
}  // namespace lumora
