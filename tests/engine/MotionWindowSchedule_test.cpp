#include "engine/MotionWindowSchedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "engine/BlockMotionSearch.h"
#include "engine/OverlappedBlockCompensation.h"

namespace lumora {
namespace {

struct WindowCase {
    int64_t width, height, neighbours, planes, bandCount;
    PyramidBuilds builds;
};

PyramidBuilds buildsFor(int64_t buildCount, std::vector<int64_t> forNeighbour) {
    PyramidBuilds builds;
    builds.buildCount = buildCount;
    for (size_t i = 0; i < forNeighbour.size(); ++i) builds.forNeighbour[i] = forNeighbour[i];
    return builds;
}

// A sliding 1080p window (one new pyramid), a first window with a repeated
// frame (two neighbours share a build), and a small single-plane window.
const WindowCase kWindows[] = {
    {1920, 1080, 4, 3, 3, buildsFor(1, {-1, -1, 0, -1})},
    {150, 100, 6, 3, 2, buildsFor(5, {0, 1, 2, 1, 3, 4})},
    {40, 40, 1, 1, 1, buildsFor(0, {-1})},
};

// Taken in order by one thread, every task finds its inputs done: each waits
// only for earlier tasks. Every piece of work appears exactly once.
TEST(MotionWindowSchedule, TasksInOrderFindTheirInputsDoneAndCoverTheWork) {
    for (const WindowCase& c : kWindows) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        const MotionLevelGeometry g = computeMotionLevels(c.width, c.height);
        MotionWindowSchedule schedule(g, c.neighbours, c.builds, c.planes,
                                      CompensationBands{c.height, c.bandCount});
        std::vector<uint8_t> done(size_t(schedule.taskCount()), 0);
        schedule.attachDoneFlags(done.data());
        const std::atomic<bool> abort{true};  // an input not done ends the wait at once
        EXPECT_FALSE(schedule.waitForInputs(schedule.taskCount() - 1, abort));

        std::set<std::tuple<int, int64_t, int64_t, int64_t, int64_t>> seen;
        for (int64_t index = 0; index < schedule.taskCount(); ++index) {
            ASSERT_TRUE(schedule.waitForInputs(index, abort)) << "task " << index;
            schedule.markDone(index);
            const MotionTask t = schedule.task(index);
            seen.insert({t.kind, t.neighbour, t.level, t.row, t.plane});
        }
        int64_t searchRows = 0;
        for (int64_t m = 0; m < g.levelCount; ++m) searchRows += g.blocksY[m];
        const int64_t expected = c.builds.buildCount * (motionPyramidBandCount(c.height) + 1) +
                                 c.neighbours * searchRows + c.neighbours * c.planes * c.bandCount;
        EXPECT_EQ(schedule.taskCount(), expected);
        EXPECT_EQ(int64_t(seen.size()), expected);
    }
}

// The tasks a task waits for: those whose flag alone left unset ends its wait.
std::set<int64_t> inputsOf(MotionWindowSchedule& schedule, int64_t index) {
    std::vector<uint8_t> done(size_t(schedule.taskCount()), 1);
    schedule.attachDoneFlags(done.data());
    const std::atomic<bool> abort{true};
    std::set<int64_t> inputs;
    for (int64_t other = 0; other < index; ++other) {
        done[size_t(other)] = 0;
        if (!schedule.waitForInputs(index, abort)) inputs.insert(other);
        done[size_t(other)] = 1;
    }
    return inputs;
}

// Every block row of every level, coarse to fine, gets the prediction it gets
// from the whole coarser level when every coarse row it does not wait for
// holds other vectors. Heights of 32 k + 1 rows have a fine level with more
// than twice the coarse level's rows, whose last row mixes coarse rows
// further than one from its half.
TEST(MotionWindowSchedule, SearchRowsWaitForEveryCoarseRowTheyMix) {
    for (const int64_t height : {65, 97, 200, 129, 1080}) {
        SCOPED_TRACE(::testing::Message() << "height " << height);
        const MotionLevelGeometry g = computeMotionLevels(48, height);
        MotionWindowSchedule schedule(g, 1, PyramidBuilds(), 1, CompensationBands{height, 1});
        for (int64_t index = 0; index < schedule.taskCount(); ++index) {
            const MotionTask t = schedule.task(index);
            if (t.kind != MotionTask::kSearchRow || t.level + 1 >= g.levelCount) continue;
            const int64_t coarseLevel = t.level + 1;
            const std::set<int64_t> inputs = inputsOf(schedule, index);
            std::vector<MotionBlock> coarse(size_t(g.blockCount(coarseLevel)));
            for (size_t k = 0; k < coarse.size(); ++k) {
                coarse[k].vx = int32_t(k % 7) - 3;
                coarse[k].vy = int32_t(k % 5) - 2;
            }
            std::vector<MotionBlock> other = coarse;
            for (int64_t r = 0; r < g.blocksY[coarseLevel]; ++r) {
                bool waited = false;
                for (int64_t input : inputs) {
                    const MotionTask in = schedule.task(input);
                    waited |= in.level == coarseLevel && in.row == r;
                }
                if (waited) continue;
                for (int64_t c = 0; c < g.blocksX[coarseLevel]; ++c)
                    other[size_t(r * g.blocksX[coarseLevel] + c)].vy += 40;
            }
            for (int64_t c = 0; c < g.blocksX[t.level]; ++c) {
                MotionBlock expected{}, got{};
                propagateVectorsToBlock(coarse.data(), g.blocksX[coarseLevel],
                                        g.blocksY[coarseLevel], expected, t.row, c);
                propagateVectorsToBlock(other.data(), g.blocksX[coarseLevel],
                                        g.blocksY[coarseLevel], got, t.row, c);
                ASSERT_EQ(got.vy, expected.vy) << "level " << t.level << " row " << t.row;
                for (int k = 0; k < 4; ++k) ASSERT_EQ(got.candY[k], expected.candY[k]);
            }
        }
    }
}

// A band's compensation gives the rows of a whole-plane run even when every
// block row outside its inputs holds garbage, positions included: it reads
// no other row, so rows other threads still search cannot change it. Field
// heights (200) move the last block row inwards.
TEST(MotionWindowSchedule, CompensationBandsReadOnlyTheirInputRows) {
    struct BandCase {
        int64_t width, height, bandCount;
    };
    const BandCase cases[] = {{64, 40, 1},  {100, 83, 2}, {72, 300, 5},
                              {48, 200, 3}, {40, 529, 7}, {48, 1080, 9}};
    std::mt19937 random(11);
    for (const BandCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.width << " x " << c.height << ", " << c.bandCount << " bands");
        const MotionLevelGeometry g = computeMotionLevels(c.width, c.height);
        const CompensationBands bands{c.height, c.bandCount};
        MotionWindowSchedule schedule(g, 1, PyramidBuilds(), 1, bands);
        const int64_t blocksX = g.blocksX[0], blocksY = g.blocksY[0];
        std::vector<MotionBlock> blocks(size_t(blocksX * blocksY));
        placeBlocks(blocks.data(), c.width, c.height);
        std::uniform_int_distribution<int32_t> vector(-6, 6);
        for (MotionBlock& b : blocks) {
            b.vx = vector(random);
            b.vy = vector(random);
        }
        const size_t n = size_t(c.width * c.height);
        std::vector<uint8_t> source(n), whole(n), banded(n);
        for (uint8_t& s : source) s = uint8_t(random());
        std::vector<uint64_t> ring(size_t(compensationRingBytes(c.width, stUInt8) / 8 + 1));
        std::vector<void*> rows(size_t(compensationRowTableBytes(c.height) / 8));
        WeightSumReciprocal reciprocal;
        reciprocal.build(c.width, c.height, stUInt8);
        compensatePlane(source.data(), whole.data(), c.width, c.height, stUInt8, blocks.data(),
                        blocksX, blocksY, ring.data(), rows.data(), reciprocal.rows());

        std::uniform_int_distribution<int32_t> garbage(-(1 << 30), 1 << 30);
        for (int64_t band = 0; band < c.bandCount; ++band) {
            const BlockRows inputs = schedule.compensationInputs(band);
            std::vector<MotionBlock> others = blocks;
            for (int64_t r = 0; r < blocksY; ++r) {
                if (r >= inputs.first && r <= inputs.last) continue;
                for (int64_t k = 0; k < blocksX; ++k) {
                    MotionBlock& b = others[size_t(r * blocksX + k)];
                    b.x = garbage(random);
                    b.y = garbage(random);
                    b.vx = garbage(random);
                    b.vy = garbage(random);
                }
            }
            compensatePlaneBand(source.data(), banded.data(), c.width, stUInt8, others.data(),
                                blocksX, blocksY, bands, band, ring.data(), rows.data(),
                                reciprocal.rows());
            const int64_t first = bands.first(band), end = bands.first(band + 1);
            for (int64_t y = first; y < end; ++y)
                for (int64_t x = 0; x < c.width; ++x)
                    ASSERT_EQ(banded[size_t(y * c.width + x)], whole[size_t(y * c.width + x)])
                        << "band " << band << " at " << x << ", " << y;
        }
    }
}

}  // namespace
}  // namespace lumora
