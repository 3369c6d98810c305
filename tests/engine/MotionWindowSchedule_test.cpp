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

// A band's compensation gives the rows of a whole-plane run even when every
// block row outside its inputs holds other vectors: it reads no other row.
TEST(MotionWindowSchedule, CompensationBandsReadOnlyTheirInputRows) {
    struct BandCase {
        int64_t width, height, bandCount;
    };
    const BandCase cases[] = {{64, 40, 1}, {100, 83, 2}, {72, 300, 5}, {48, 1080, 9}};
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

        for (int64_t band = 0; band < c.bandCount; ++band) {
            const MotionWindowSchedule::BlockRows inputs = schedule.compensationInputs(band);
            std::vector<MotionBlock> others = blocks;
            for (int64_t r = 0; r < blocksY; ++r) {
                if (r >= inputs.first && r <= inputs.last) continue;
                for (int64_t k = 0; k < blocksX; ++k) others[size_t(r * blocksX + k)].vx += 9;
            }
            const int64_t first = bands.first(band), end = bands.first(band + 1);
            compensatePlaneRows(source.data(), banded.data(), c.width, c.height, stUInt8,
                                others.data(), blocksX, blocksY, first, end, ring.data(),
                                rows.data(), reciprocal.rows());
            for (int64_t y = first; y < end; ++y)
                for (int64_t x = 0; x < c.width; ++x)
                    ASSERT_EQ(banded[size_t(y * c.width + x)], whole[size_t(y * c.width + x)])
                        << "band " << band << " at " << x << ", " << y;
        }
    }
}

}  // namespace
}  // namespace lumora
