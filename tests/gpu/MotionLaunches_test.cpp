// Launch geometry of the motion-search wrappers, recorded by a motion kernel
// set that only notes each launch.

#include "gpu/MotionLaunches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GpuSlotStandIn.h"
#include "gpu/GPUError.h"
#include "gpu/KernelSetTable.h"
#include "gpu/MotionKernelSet.h"

namespace lumora {
namespace {

// note() fills this by position from a brace list, and grid and block share a type. Swapping those
// two members would still compile and quietly exchange the values the tests compare.
struct Launch {
    std::string kernel;
    KernelDim3 grid;
    KernelDim3 block;
    GpuBufferView plane;
    int32_t height = 0;
};

// Kernel set that replaces a device's motion kernels. Each launch override passes its own name,
// grid and block to note() and reads no buffer, so the tests can use arbitrary handles. The name
// literal must match the method, because launches are looked up by that string and a typo would
// still compile.
class RecordingMotionSet : public MotionKernelSet {
public:
    // Kept in call order and not cleared by the set itself, so a test that runs several levels
    // clears it between them.
    std::vector<Launch> launches;

    void note(const char* name, Dim g, Dim b, View plane = {}, int32_t height = 0) {
        launches.push_back({name, g, b, plane, height});
    }
    void uint8PlaneToPlane(Dim g, Dim b, View, View, int32_t, int32_t, int32_t, int32_t) override {
        note("uint8PlaneToPlane", g, b);
    }
    // The two border kernels also keep their view and height, since the border test checks where
    // the passes start. Other launches leave those fields at the defaults of note().
    void mirrorBorderRows(Dim g, Dim b, View p, int32_t, int32_t h, int32_t, int32_t) override {
        note("mirrorBorderRows", g, b, p, h);
    }
    void mirrorBorderColumns(Dim g, Dim b, View p, int32_t, int32_t h, int32_t, int32_t) override {
        note("mirrorBorderColumns", g, b, p, h);
    }
    void initBlockSearch(Dim g, Dim b, int32_t, int32_t, Buffer, Buffer, GPUOffsetType, int32_t,
                         int32_t, Buffer, Buffer, Buffer, Buffer, Buffer) override {
        note("initBlockSearch", g, b);
    }
    void initWideBlockSearch(Dim g, Dim b, Buffer, int32_t, int32_t, Buffer, Buffer, GPUOffsetType,
                             int32_t, int32_t, Buffer, Buffer, Buffer, Buffer) override {
        note("initWideBlockSearch", g, b);
    }
    void blockSad16(Dim g, Dim b, Buffer, View, View, int32_t, int32_t, int32_t, int32_t, Buffer,
                    Buffer, Buffer, Buffer, Buffer) override {
        note("blockSad16", g, b);
    }
    void blockSad32(Dim g, Dim b, Buffer, View, View, int32_t, int32_t, int32_t, int32_t, Buffer,
                    Buffer, Buffer, Buffer, Buffer) override {
        note("blockSad32", g, b);
    }
    void neighbourSads16(Dim g, Dim b, Buffer, View, View, int32_t, int32_t, int32_t, int32_t,
                         int32_t, Buffer, Buffer, Buffer, Buffer, Buffer) override {
        note("neighbourSads16", g, b);
    }
    void neighbourSads16Variant(Dim g, Dim b, Buffer, View, View, int32_t, int32_t, int32_t,
                                int32_t, int32_t, Buffer, Buffer, Buffer, Buffer, Buffer) override {
        note("neighbourSads16Variant", g, b);
    }
    void neighbourSads32(Dim g, Dim b, Buffer, View, View, int32_t, int32_t, int32_t, int32_t,
                         Buffer, Buffer, Buffer, Buffer, Buffer) override {
        note("neighbourSads32", g, b);
    }
    void neighbourSads32Variant(Dim g, Dim b, Buffer, View, View, int32_t, int32_t, int32_t,
                                int32_t, Buffer, Buffer, Buffer, Buffer, Buffer) override {
        note("neighbourSads32Variant", g, b);
    }
    void selectBestNeighbour(Dim g, Dim b, Buffer, int32_t, int32_t, Buffer, Buffer, Buffer, Buffer,
                             Buffer, Buffer, Buffer) override {
        note("selectBestNeighbour", g, b);
    }
    void candidateSads16(Dim g, Dim b, View, View, int32_t, int32_t, int32_t, Buffer, Buffer,
                         Buffer, Buffer, GPUOffsetType, int32_t, Buffer, Buffer, Buffer) override {
        note("candidateSads16", g, b);
    }
    void selectBestCandidate(Dim g, Dim b, int32_t, int32_t, Buffer, Buffer, GPUOffsetType, int32_t,
                             Buffer, Buffer, Buffer, Buffer, Buffer, Buffer, Buffer) override {
        note("selectBestCandidate", g, b);
    }
    void mergeCandidateSearch(Dim g, Dim b, int32_t, int32_t, int32_t, Buffer, Buffer, Buffer,
                              Buffer, Buffer, Buffer, Buffer, Buffer, Buffer) override {
        note("mergeCandidateSearch", g, b);
    }
    void storeBlockResults(Dim g, Dim b, Buffer, Buffer, Buffer, Buffer, Buffer, Buffer, Buffer,
                           Buffer, Buffer, GPUOffsetType, int32_t) override {
        note("storeBlockResults", g, b);
    }
    void sumValidErrors(Dim g, Dim b, Buffer, GPUOffsetType, int32_t, Buffer, Buffer) override {
        note("sumValidErrors", g, b);
    }
    void propagateToFinerLevel(Dim g, Dim b, Buffer, Buffer, Buffer, Buffer, GPUOffsetType, int32_t,
                               int32_t, GPUOffsetType, int32_t, int32_t) override {
        note("propagateToFinerLevel", g, b);
    }
    const uint64_t* maxWorkGroupSize() override { return nullptr; }
};

// The expected grids below follow from these numbers. With a limit of 256 items, a kernel that
// uses 32 items a block fits 8 blocks in a group, so changing a limit means working the tables out
// again.
DeviceKernelLimits motionLimits(uint8_t variant) {
    DeviceKernelLimits limits{};
    limits.motionBorderRowsLimit = 256;
    limits.motionBorderColumnsWidth = 16;
    limits.motionBorderColumnsHeight = 16;
    limits.motionPropagateWidth = 32;
    limits.motionPropagateHeight = 8;
    limits.motionBlockKernelLimit = 256;
    limits.motionVariant = variant;
    limits.motionMinLevelSize = 1000;
    return limits;
}

// Puts the recording set into entry 0 of the shared kernel set table for one test. The wrappers
// also need a slot, which the tests build themselves as a SlotStandIn on the same index so that
// they can choose the limits.
class MotionLaunchesTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = kernelSetTable.motion[0];
        kernelSetTable.motion[0] = &set_;
    }
    // The entry has to be put back before the fixture dies: set_ is a member, so a pointer left in
    // the table would dangle.
    void TearDown() override { kernelSetTable.motion[0] = previous_; }

    // Runs every one-kernel wrapper once for a level of n blocks (1 x n).
    void launchLevel(int32_t n) {
        const GpuBufferView plane{1, 0};
        motionSearchInit(16, 16, 1, 1, 0, n, 1, 1, 1, 1, 1, 1);
        motionSearchFinalInit(1, 16, 16, 1, 1, 0, n, 1, 1, 1, 1, 1);
        motionSearchSeed(1, plane, plane, 16, 32, 16, n, 1, 1, 1, 1, 1);
        motionSearchFinalSeed(1, plane, plane, 16, 32, 16, n, 1, 1, 1, 1, 1);
        motionSearchRefine(1, plane, plane, 16, 32, 16, 2, n, 1, 1, 1, 1, 1);
        motionSearchFinalRefine(1, plane, plane, 16, 32, 16, n, 1, 1, 1, 1, 1);
        motionSearchSelect(1, 1, n, 1, 1, 1, 1, 1, 1, 1);
        plane.motionSearchCandidateSads(plane, 16, 32, 16, 1, 1, 1, 1, 0, n, 1, 1, 1);
        motionSearchChooseCandidate(16, 16, 1, 1, 0, n, 1, 1, 1, 1, 1, 1, 1);
        motionSearchMerge(16, 16, n, 1, 1, 1, 1, 1, 1, 1, 1, 1);
        motionSearchStore(1, 1, 1, 1, 1, 1, 1, 1, 1, 0, n);
    }
    // Returns the first launch of that kernel. A missing one is reported with ADD_FAILURE, because
    // the fatal gtest assertions can't be used in a function that returns a value. The reference
    // points into the vector, so it must not be used after another launch or a clear.
    const Launch& launchOf(const std::string& kernel) {
        for (const Launch& l : set_.launches) {
            if (l.kernel == kernel) return l;
        }
        ADD_FAILURE() << kernel << " not launched";
        static const Launch none;
        return none;
    }

    RecordingMotionSet set_;
    MotionKernelSet* previous_ = nullptr;
};

// A count above 65535 is folded into y. 131071 groups show the choice: y = 2 would need x = 65536,
// y = 3 gives 43691 x 3 with two spare groups, and y = 4 gives 32768 x 4 with one, which wins.
TEST(SplitGridOver65535, FoldsLargeGroupCountsWithTheLeastWaste) {
    struct Case {
        uint64_t groups;
        uint32_t x, y;
    };
    // The largest count that folds, 65535 * 256 = 16776960. One more comes back unsplit with x =
    // 16776961, so the result alone does not prove that a grid is within the limit.
    const uint64_t most = 65535ull * 256;
    for (const Case& c :
         {Case{1, 1, 1}, Case{65535, 65535, 1}, Case{65536, 32768, 2}, Case{131071, 32768, 4},
          Case{196607, 49152, 4}, Case{most, 65535, 256}, Case{most + 1, uint32_t(most + 1), 1}}) {
        SCOPED_TRACE(c.groups);
        const KernelDim3 grid = splitGridOver65535(c.groups);
        EXPECT_EQ(grid.x, c.x);
        EXPECT_EQ(grid.y, c.y);
        EXPECT_EQ(grid.z, 1u);
    }
}

// Checks how blocks are packed into groups. With one block the group shrinks to what that block
// needs, such as 16 items for blockSad16, except that neighbourSads32Variant keeps a full group of
// 256.
TEST_F(MotionLaunchesTest, LevelsOfOneAndNineBlocksHaveTheirGeometry) {
    test::SlotStandIn slot(0, nullptr, motionLimits(1));
    struct Expected {
        const char* kernel;
        uint32_t gridX, blockX;
    };
    launchLevel(1);
    for (const Expected& e :
         {Expected{"initBlockSearch", 1, 1}, Expected{"initWideBlockSearch", 1, 1},
          Expected{"blockSad16", 1, 16}, Expected{"blockSad32", 1, 32},
          Expected{"neighbourSads16Variant", 1, 32}, Expected{"neighbourSads32Variant", 1, 256},
          Expected{"selectBestNeighbour", 1, 1}, Expected{"candidateSads16", 1, 32},
          Expected{"selectBestCandidate", 1, 1}, Expected{"mergeCandidateSearch", 1, 1},
          Expected{"storeBlockResults", 1, 1}}) {
        SCOPED_TRACE(e.kernel);
        EXPECT_EQ(launchOf(e.kernel).grid.x, e.gridX);
        EXPECT_EQ(launchOf(e.kernel).block.x, e.blockX);
    }
    // launchOf() stops at the first match, so without this it would return the entries of the
    // one-block level.
    set_.launches.clear();
    // Nine blocks at 16 items each make one group of 144. At 32 items each they would need 288,
    // over the limit of 256, so a full group takes 8 blocks and the ninth goes into a second
    // group.
    launchLevel(9);
    for (const Expected& e :
         {Expected{"initBlockSearch", 1, 9}, Expected{"blockSad16", 1, 144},
          Expected{"blockSad32", 2, 256}, Expected{"neighbourSads16Variant", 2, 256},
          Expected{"neighbourSads32Variant", 3, 256}, Expected{"candidateSads16", 2, 256}}) {
        SCOPED_TRACE(e.kernel);
        EXPECT_EQ(launchOf(e.kernel).grid.x, e.gridX);
        EXPECT_EQ(launchOf(e.kernel).block.x, e.blockX);
    }
}

TEST_F(MotionLaunchesTest, TheVariantFlagPicksTheRefinementKernels) {
    for (const uint8_t variant : {uint8_t(0), uint8_t(1)}) {
        // The flag is part of the limits handed to the slot, so each pass needs a slot of its own.
        test::SlotStandIn slot(0, nullptr, motionLimits(variant));
        set_.launches.clear();
        launchLevel(4);
        const std::string suffix = variant != 0 ? "Variant" : "";
        launchOf("neighbourSads16" + suffix);
        launchOf("neighbourSads32" + suffix);
        for (const Launch& l : set_.launches) {
            // rfind with position 0 is a prefix test. Both plain names have 15 characters, so a
            // longer one carries the suffix. This catches the wrong kernel being launched in
            // addition to the right one.
            if (l.kernel.rfind("neighbourSads", 0) == 0)
                EXPECT_EQ(l.kernel.size() > 15, variant != 0);
        }
    }
}

TEST_F(MotionLaunchesTest, RefinementsSplitLargeLevelsAndOtherLaunchesRefuseOverflow) {
    test::SlotStandIn slot(0, nullptr, motionLimits(1));
    const GpuBufferView plane{1, 0};
    // 65536 groups of 8 blocks: the eight-neighbour launch folds its grid.
    const int32_t n = 65536 * 8;
    motionSearchRefine(1, plane, plane, 64, 64, 64, 1, n, 1, 1, 1, 1, 1);
    EXPECT_EQ(launchOf("neighbourSads16Variant").grid.x, 32768u);
    EXPECT_EQ(launchOf("neighbourSads16Variant").grid.y, 2u);
    // One more group of 8 than a dimension holds: the unsplit launches raise
    // a GPUError instead of launching a truncated grid.
    set_.launches.clear();
    // That is 524281 blocks, where the last one alone forces group 65536. Taking it away further
    // down leaves exactly 65535 groups, and that launch goes through.
    const int32_t tooMany = 65535 * 8 + 1;
    for (int k = 0; k < 2; ++k) {
        try {
            if (k == 0) {
                motionSearchFinalSeed(1, plane, plane, 64, 64, 64, tooMany, 1, 1, 1, 1, 1);
            } else {
                plane.motionSearchCandidateSads(plane, 64, 64, 64, 1, 1, 1, 1, 0, tooMany, 1, 1, 1);
            }
            ADD_FAILURE() << "no GPUError";
        } catch (const GPUError& error) {
            EXPECT_EQ(error.kind(), gekNotSupported);
        }
    }
    // The size check has to come before the launch: neither refused call may have reached the
    // kernel set.
    EXPECT_TRUE(set_.launches.empty());
    motionSearchFinalSeed(1, plane, plane, 64, 64, 64, tooMany - 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(launchOf("blockSad32").grid.x, 65535u);
}

TEST_F(MotionLaunchesTest, BorderMirrorRunsRowsThenColumnsFromTheFirstBorderRow) {
    test::SlotStandIn slot(0, nullptr, motionLimits(1));
    // Points at the first element inside the border: 8 rows of pitch 100 plus 8 columns, 808 in
    // all.
    const GpuBufferView plane{7, 8 * 100 + 8};
    plane.mirrorMotionLevelBorder(84, 40, 100, 8);
    ASSERT_EQ(set_.launches.size(), 2u);
    const Launch& rows = set_.launches[0];
    const Launch& columns = set_.launches[1];
    EXPECT_EQ(rows.kernel, "mirrorBorderRows");
    EXPECT_EQ(rows.grid.x, 1u);
    // Eight border rows above and eight below. The 84 elements of a row fit in one group, as they
    // are under the row limit of 256.
    EXPECT_EQ(rows.grid.y, 16u);
    EXPECT_EQ(rows.block.x, 84u);
    EXPECT_EQ(rows.plane.elementOffset, 808);
    EXPECT_EQ(columns.kernel, "mirrorBorderColumns");
    EXPECT_EQ(columns.grid.x, 1u);
    EXPECT_EQ(columns.grid.y, 4u);  // 56 rows in groups of 16
    EXPECT_EQ(columns.block.x, 16u);
    EXPECT_EQ(columns.block.y, 16u);
    // 808 - 8 * 100 = 8, so the column pass starts in the topmost border row and covers 40 + 2 * 8
    // = 56 rows. These include the rows the first pass filled, which is why the corners depend on
    // this order.
    EXPECT_EQ(columns.plane.elementOffset, 8);
    EXPECT_EQ(columns.height, 56);
}

TEST_F(MotionLaunchesTest, PropagationCoversTheFinerLevel) {
    test::SlotStandIn slot(0, nullptr, motionLimits(1));
    // The coarse level has 20 x 12 = 240 blocks and the finer one is 40 x 25. In groups of 32 x 8,
    // 40 / 32 rounds up to 2 and 25 / 8 rounds up to 4, so the partly filled groups at the edges
    // are launched too.
    propagateMotionVectors(1, 1, 1, 1, 0, 20, 12, 240, 40, 25);
    const Launch& l = launchOf("propagateToFinerLevel");
    EXPECT_EQ(l.block.x, 32u);
    EXPECT_EQ(l.block.y, 8u);
    EXPECT_EQ(l.grid.x, 2u);
    EXPECT_EQ(l.grid.y, 4u);
}

TEST_F(MotionLaunchesTest, WithoutASlotTheLaunchesRaiseAGpuError) {
    // The manager is a global shared with other tests. EXPECT_THROW does not leave the test when
    // it fails, so the restore below is reached either way.
    GpuDeviceManager* previous = gpuDeviceManager;
    gpuDeviceManager = nullptr;
    EXPECT_THROW(motionSearchStore(1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 4), GPUError);
    gpuDeviceManager = previous;
    EXPECT_TRUE(set_.launches.empty());
}

}  // namespace
}  // namespace lumora
