// Kernel choice and launch geometry of the GPU buffer operations, noted by a
// filter kernel set that launches nothing.

#include <gtest/gtest.h>

#include <cmath>

#include "GpuSlotStandIn.h"
#include "RecordingFilterSet.h"
#include "gpu/GPUError.h"
#include "gpu/GpuBufferOperations.h"
#include "gpu/KernelSetTable.h"

namespace lumora {
namespace {

// The limits the slot record gives a device whose kernels all allow 256.
DeviceKernelLimits filterLimits() {
    DeviceKernelLimits l{};
    l.clearIn16ByteUnits = 1;
    l.zeroFillLimit = l.sampleConversionLimit = l.colourConversionLimit = 256;
    l.addLimit = l.shrinkLimit = l.reduceLimit = l.expandLimit = l.expandIndexLimit = 256;
    l.columnStrategy = 2;
    l.boxColumnsLimit = 128;
    l.rowsPerBlock = 16;
    l.rowStrategy = 2;
    l.boxRowsLimit = 256;
    l.boxRowsLocalLimit = 512;
    l.smallImagePixels = 0x10000;
    l.mediumImagePixels = 0x24000;
    l.lineMeanLimit = 256;
    l.lineMeanSteppedLimit = 128;
    l.lineStepTile = 32;
    return l;
}

class GpuBufferGeometryTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = kernelSetTable.filter[0];
        kernelSetTable.filter[0] = &set_;
    }
    void TearDown() override { kernelSetTable.filter[0] = previous_; }

    const test::RecordingFilterSet::Launch& only() {
        EXPECT_EQ(set_.launches.size(), 1u);
        static const test::RecordingFilterSet::Launch none;
        return set_.launches.empty() ? none : set_.launches.back();
    }

    test::RecordingFilterSet set_;
    FilterKernelSet* previous_ = nullptr;
    test::SlotStandIn slot_{0, nullptr, filterLimits()};
    const GpuBufferView a_{1, 0}, b_{2, 0};
};

TEST_F(GpuBufferGeometryTest, LinearLaunchesCoverTheCountInWholeBlocks) {
    struct Case {
        uint64_t n;
        uint32_t gridX, blockX;
    };
    for (const Case& c : {Case{1, 1, 1}, Case{255, 1, 255}, Case{256, 1, 256}, Case{257, 2, 256},
                          Case{1000, 4, 256}}) {
        set_.launches.clear();
        a_.add(b_, a_, c.n);
        EXPECT_EQ(only().kernel, "addArrays");
        EXPECT_EQ(only().grid.x, c.gridX);
        EXPECT_EQ(only().block.x, c.blockX);
    }
    // With float4 forms switched on: groups of four where the views and the
    // count are whole groups, the scalar kernel otherwise.
    slot_.limits().vectorOps = 1;
    struct VectorCase {
        int32_t offset;
        uint64_t n;
        const char* kernel;
        uint32_t blockX;
    };
    for (const VectorCase& c :
         {VectorCase{0, 1000, "addArraysVec4", 250}, VectorCase{0, 1001, "addArrays", 256},
          VectorCase{2, 1000, "addArrays", 256}}) {
        set_.launches.clear();
        const GpuBufferView shifted{3, c.offset};
        a_.add(shifted, a_, c.n);
        EXPECT_EQ(only().kernel, c.kernel);
        EXPECT_EQ(only().block.x, c.blockX);
    }
}

TEST_F(GpuBufferGeometryTest, PyramidStepsLaunchOneItemPerOutputOrCoarsePixel) {
    a_.reduce2x2(b_, 7, 5);
    EXPECT_EQ(only().kernel, "reduce2x2Mean");
    EXPECT_EQ(only().block.x, 3u);
    EXPECT_EQ(only().grid.x, 1u);
    EXPECT_EQ(only().grid.y, 2u);
    set_.launches.clear();
    b_.expand2x(a_, 3, 2, true, true);
    EXPECT_EQ(only().kernel, "expand2xBilinear");
    EXPECT_EQ(only().block.x, 3u);
    EXPECT_EQ(only().grid.y, 2u);
}

TEST_F(GpuBufferGeometryTest, BoxMeansPickTheirKernelByStrategyAndRadius) {
    a_.boxMeanRows(b_, 100, 9, 1);
    EXPECT_EQ(only().kernel, "boxMeanRowsRadius1");
    set_.launches.clear();
    a_.boxMeanRows(b_, 100, 9, 2);
    EXPECT_EQ(only().kernel, "boxMeanRowsLocal");
    set_.launches.clear();
    a_.boxMeanRows(b_, 20, 9, 16);
    EXPECT_EQ(only().block.x, 26u);
    EXPECT_EQ(only().grid.x, 1u);
    EXPECT_EQ(only().grid.y, 9u);
    set_.launches.clear();
    a_.boxMeanColumns(b_, 300, 40, 3);
    EXPECT_EQ(only().kernel, "boxMeanColumnsLocal");
    EXPECT_EQ(only().block.x, 128u);
    EXPECT_EQ(only().grid.x, 3u);
    EXPECT_EQ(only().grid.y, 3u);
    // Rows of groups beyond what a device takes are refused, not truncated.
    set_.launches.clear();
    EXPECT_THROW(a_.boxMeanRows(b_, 4, 70000, 2), GPUError);
    EXPECT_TRUE(set_.launches.empty());
}

TEST_F(GpuBufferGeometryTest, DirectionalMeansFollowThePathRules) {
    struct Case {
        float angle;
        uint64_t width, height;
        int64_t radius;
        const char* kernel;
    };
    const float quarter = float(M_PI / 4);
    for (const Case& c : {Case{0.0f, 64, 64, 2, "boxMeanRowsLocal"},
                          Case{float(M_PI / 2), 64, 64, 2, "boxMeanColumnsLocal"},
                          Case{quarter, 256, 256, 3, "lineMeanAtAngle"},  // small
                          Case{quarter, 257, 256, 2, "lineMeanAtAngle"},  // medium, r 2
                          Case{quarter, 257, 256, 3, "lineMeanAtAngleStepped"}}) {
        SCOPED_TRACE(c.kernel);
        set_.launches.clear();
        directionalBoxMean(c.angle, &a_, &b_, c.width, c.height, c.radius);
        EXPECT_EQ(only().kernel, c.kernel);
    }
    // atan(1/2) steps two columns per row: tiles of 16 rows.
    set_.launches.clear();
    directionalBoxMean(float(std::atan(0.5)), &a_, &b_, 1000, 500, 4);
    EXPECT_EQ(only().kernel, "lineMeanAtAngleStepped");
    EXPECT_EQ(only().grid.y, 32u);  // ceil(500 / 16)
    EXPECT_EQ(only().block.x, 128u);
    EXPECT_EQ(only().grid.x, 5u);  // (1000 / 2 + 127) / 128 + 1
}

TEST_F(GpuBufferGeometryTest, ClearLaunchesOnlyWholeUnitsInsideTheRange) {
    // Aligned: one 16-byte launch over exactly the range.
    clearDeviceBuffer(9, 32, 64);
    EXPECT_EQ(only().kernel, "zeroFillInt4");
    EXPECT_EQ(only().block.x, 4u);
    // Word-aligned ragged ends go to the 4-byte kernel.
    set_.launches.clear();
    clearDeviceBuffer(9, 20, 40);  // words 20..32, units 32..48, words 48..60
    ASSERT_EQ(set_.launches.size(), 3u);
    EXPECT_EQ(set_.launches[0].kernel, "zeroFillInt");
    EXPECT_EQ(set_.launches[0].block.x, 3u);
    EXPECT_EQ(set_.launches[1].kernel, "zeroFillInt");
    EXPECT_EQ(set_.launches[1].block.x, 3u);
    EXPECT_EQ(set_.launches[2].kernel, "zeroFillInt4");
    EXPECT_EQ(set_.launches[2].block.x, 1u);
}

}  // namespace
}  // namespace lumora
