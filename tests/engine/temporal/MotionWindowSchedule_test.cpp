#include "engine/temporal/MotionWindowSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/temporal/BlockMotionSearch.h"
#include "engine/temporal/OverlappedBlockCompensation.h"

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

// The schedule of a window case, with its done flags attached and clear.
struct ScheduledWindow {
    ScheduledWindow(const WindowCase& c, int64_t bandCount)
        : geometry(computeMotionLevels(c.width, c.height)),
          schedule(geometry, c.neighbours, c.builds, c.planes,
                   CompensationBands{c.height, bandCount}),
          done(size_t(schedule.taskCount()), 0) {
        schedule.attachDoneFlags(done.data());
    }

    const MotionLevelGeometry geometry;
    MotionWindowSchedule schedule;
    std::vector<uint8_t> done;
};

// Block rows searched row by row per neighbour, and the tasks they take:
// level 0 in groups of kLevel0RowsPerTask rows, the others one row each.
int64_t searchedRowCount(const MotionLevelGeometry& g, const MotionWindowSchedule& schedule) {
    int64_t rows = 0;
    for (int64_t m = 0; m < schedule.finestChainedLevel(); ++m) rows += g.blocksY[m];
    return rows;
}

int64_t rowTaskCount(const MotionLevelGeometry& g, const MotionWindowSchedule& schedule) {
    if (schedule.finestChainedLevel() == 0) return 0;
    const int64_t level0Tasks = (g.blocksY[0] + kLevel0RowsPerTask - 1) / kLevel0RowsPerTask;
    return searchedRowCount(g, schedule) - g.blocksY[0] + level0Tasks;
}

// Taken in order by one thread, every task finds its inputs done: each waits
// only for earlier tasks. Every piece of work appears exactly once, every
// block row in one task.
TEST(MotionWindowSchedule, TasksInOrderFindTheirInputsDoneAndCoverTheWork) {
    for (const WindowCase& c : kWindows) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        ScheduledWindow window(c, c.bandCount);
        const MotionLevelGeometry& g = window.geometry;
        MotionWindowSchedule& schedule = window.schedule;
        EXPECT_FALSE(schedule.inputsDone(schedule.taskCount() - 1));

        std::set<std::tuple<int, int64_t, int64_t, int64_t, int64_t>> seen;
        std::set<std::tuple<int64_t, int64_t, int64_t>> searchedRows;
        for (int64_t index = 0; index < schedule.taskCount(); ++index) {
            ASSERT_TRUE(schedule.inputsDone(index)) << "task " << index;
            schedule.markDone(index);
            const MotionTask t = schedule.task(index);
            seen.insert({t.kind, t.neighbour, t.level, t.row, t.plane});
            if (t.kind != MotionTask::kSearchRow) continue;
            EXPECT_EQ(t.rowCount,
                      t.level > 0 ? 1 : std::min(kLevel0RowsPerTask, g.blocksY[0] - t.row));
            for (int64_t r = t.row; r < t.row + t.rowCount; ++r)
                searchedRows.insert({t.neighbour, t.level, r});
        }
        const int64_t expected = c.builds.buildCount * (motionPyramidBandCount(c.height) + 1) +
                                 c.neighbours * (1 + rowTaskCount(g, schedule)) +
                                 c.neighbours * c.planes * c.bandCount;
        EXPECT_EQ(schedule.taskCount(), expected);
        EXPECT_EQ(int64_t(seen.size()), expected);
        EXPECT_EQ(int64_t(searchedRows.size()), c.neighbours * searchedRowCount(g, schedule));
        // The coarse levels of neighbours whose pyramids exist open the
        // sequence, to run beside the builds.
        int64_t prebuilt = 0;
        for (int64_t n = 0; n < c.neighbours; ++n) prebuilt += c.builds.forNeighbour[n] < 0;
        for (int64_t index = 0; index < prebuilt; ++index) {
            const MotionTask t = schedule.task(index);
            EXPECT_EQ(t.kind, MotionTask::kSearchLevels);
            EXPECT_LT(c.builds.forNeighbour[t.neighbour], 0);
        }
    }
}

// The coarse levels go to one task per neighbour: levels 2 and coarser while
// they hold few blocks, and the coarsest level always.
TEST(MotionWindowSchedule, CoarseLevelsAreSearchedInOneTaskPerNeighbour) {
    struct ChainCase {
        int64_t width, height, maxBlocks, finestChained;
    };
    const ChainCase cases[] = {
        {1920, 1080, kMaxChainedLevelBlocks, 2}, {1920, 540, kMaxChainedLevelBlocks, 2},
        {3840, 2160, kMaxChainedLevelBlocks, 3}, {1920, 1080, 0, 6},
        {40, 40, kMaxChainedLevelBlocks, 1},     {20, 20, kMaxChainedLevelBlocks, 0}};
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.width << " x " << c.height << " up to " << c.maxBlocks << " blocks");
        const MotionLevelGeometry g = computeMotionLevels(c.width, c.height);
        MotionWindowSchedule schedule(g, 2, PyramidBuilds(), 3, CompensationBands{c.height, 1},
                                      c.maxBlocks);
        EXPECT_EQ(schedule.finestChainedLevel(), c.finestChained);
        for (int64_t index = 0; index < schedule.taskCount(); ++index) {
            const MotionTask t = schedule.task(index);
            if (t.kind == MotionTask::kSearchRow) {
                EXPECT_LT(t.level, c.finestChained);
            } else if (t.kind == MotionTask::kSearchLevels) {
                EXPECT_EQ(t.level, c.finestChained);
            }
        }
    }
}

// The tasks a task waits for: those whose flag alone left unset stops it.
std::set<int64_t> inputsOf(MotionWindowSchedule& schedule, int64_t index) {
    std::vector<uint8_t> done(size_t(schedule.taskCount()), 1);
    schedule.attachDoneFlags(done.data());
    std::set<int64_t> inputs;
    for (int64_t other = 0; other < index; ++other) {
        done[size_t(other)] = 0;
        if (!schedule.inputsDone(index)) inputs.insert(other);
        done[size_t(other)] = 1;
    }
    return inputs;
}

// Whether task `input` provides the vectors of row r of level `level` of
// neighbour n: that row's task, or the coarse levels' task holding it.
bool provides(const MotionTask& input, int64_t level, int64_t r, int64_t n) {
    if (input.neighbour != n) return false;
    if (input.kind == MotionTask::kSearchLevels) return input.level <= level;
    return input.kind == MotionTask::kSearchRow && input.level == level && input.row <= r &&
           r < input.row + input.rowCount;
}

// Every block row of every level, coarse to fine, gets the prediction it gets
// from the whole coarser level when every coarse row it does not wait for
// holds other vectors. Heights of 32 k + 1 rows have a fine level with more
// than twice the coarse level's rows, whose last row mixes coarse rows
// further than one from its half. Only the coarsest level is chained here,
// so that every other level is searched row by row.
TEST(MotionWindowSchedule, SearchRowsWaitForEveryCoarseRowTheyMix) {
    for (const int64_t height : {65, 97, 200, 129, 1080}) {
        SCOPED_TRACE(::testing::Message() << "height " << height);
        const MotionLevelGeometry g = computeMotionLevels(136, height);
        MotionWindowSchedule schedule(g, 2, PyramidBuilds(), 1, CompensationBands{height, 1}, 0);
        for (int64_t index = 0; index < schedule.taskCount(); ++index) {
            const MotionTask t = schedule.task(index);
            if (t.kind != MotionTask::kSearchRow) continue;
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
                for (int64_t input : inputs)
                    waited |= provides(schedule.task(input), coarseLevel, r, t.neighbour);
                if (waited) continue;
                for (int64_t c = 0; c < g.blocksX[coarseLevel]; ++c)
                    other[size_t(r * g.blocksX[coarseLevel] + c)].vy += 40;
            }
            for (int64_t row = t.row; row < t.row + t.rowCount; ++row) {
                for (int64_t c = 0; c < g.blocksX[t.level]; ++c) {
                    MotionBlock expected{}, got{};
                    propagateVectorsToBlock(coarse.data(), g.blocksX[coarseLevel],
                                            g.blocksY[coarseLevel], expected, row, c);
                    propagateVectorsToBlock(other.data(), g.blocksX[coarseLevel],
                                            g.blocksY[coarseLevel], got, row, c);
                    ASSERT_EQ(got.vy, expected.vy) << "level " << t.level << " row " << row;
                    for (int k = 0; k < 4; ++k) ASSERT_EQ(got.candY[k], expected.candY[k]);
                }
            }
        }
    }
}

// Runs participants on one counter from task `first` (every earlier task
// done) and counts the runs of every task and the runs of tasks whose inputs
// were not done. stall(index) is called as a task starts.
template <class Stall>
std::vector<int> runParticipants(MotionWindowSchedule& schedule, std::vector<uint8_t>& done,
                                 int64_t first, int participants, Stall stall,
                                 int64_t& ranBeforeInputs) {
    const int64_t count = schedule.taskCount();
    std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
    std::atomic<int64_t> early{0};
    std::atomic<bool> abort{false};
    int64_t next = first;
    auto participate = [&](unsigned seed) {
        std::mt19937 random(seed);
        schedule.runTasks(&next, abort, [&](int64_t index) {
            if (!schedule.inputsDone(index)) ++early;
            stall(index);
            if (random() % 8 == 0) std::this_thread::yield();
            ++runs[size_t(index)];
            return true;
        });
    };
    std::vector<std::thread> threads;
    for (int k = 0; k < participants; ++k) {
        threads.emplace_back(participate, unsigned(k));
        // The first participant takes task `first` before the others start.
        if (k == 0) {
            while (__atomic_load_n(&next, __ATOMIC_SEQ_CST) == first) std::this_thread::yield();
        }
    }
    for (std::thread& t : threads) t.join();
    ranBeforeInputs = early.load();
    std::vector<int> result;
    for (const std::atomic<int>& r : runs) result.push_back(r.load());
    return result;
}

// Participants sharing one counter, with random delays in their tasks: each
// task runs once and only after its inputs, whatever the order of taking.
TEST(MotionWindowSchedule, ParticipantsRunEveryTaskOnceAfterItsInputs) {
    for (const WindowCase& c : kWindows) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        ScheduledWindow window(c, c.bandCount);
        int64_t ranBeforeInputs = 0;
        const std::vector<int> runs = runParticipants(
            window.schedule, window.done, 0, 6, [](int64_t) {}, ranBeforeInputs);
        EXPECT_EQ(ranBeforeInputs, 0);
        for (size_t index = 0; index < runs.size(); ++index) ASSERT_EQ(runs[index], 1) << index;
    }
}

// A participant stalled in a task holds up the tasks that read it and no
// other: the stalled task returns only once the other participants have run
// every later task that does not read it.
TEST(MotionWindowSchedule, AStalledTaskHoldsUpOnlyItsReaders) {
    const WindowCase& c = kWindows[0];
    ScheduledWindow window(c, 9);
    MotionWindowSchedule& schedule = window.schedule;
    const int64_t count = schedule.taskCount();
    int64_t stalled = -1;  // the level-0 rows from 20 on of the last neighbour
    for (int64_t index = 0; index < count && stalled < 0; ++index) {
        const MotionTask t = schedule.task(index);
        if (t.kind == MotionTask::kSearchRow && t.level == 0 && t.row == 20 &&
            t.neighbour == c.neighbours - 1)
            stalled = index;
    }
    ASSERT_GE(stalled, 0);
    std::vector<bool> readsStalled(size_t(count), false);
    for (int64_t index = stalled + 1; index < count; ++index) {
        for (int64_t input : inputsOf(schedule, index))
            if (input == stalled || readsStalled[size_t(input)]) readsStalled[size_t(index)] = true;
    }

    // inputsOf attached flags of its own.
    std::vector<uint8_t>& done = window.done;
    std::fill_n(done.begin(), stalled, uint8_t(1));
    schedule.attachDoneFlags(done.data());
    const auto othersDone = [&] {
        for (int64_t index = stalled + 1; index < count; ++index) {
            if (readsStalled[size_t(index)]) continue;
            if (__atomic_load_n(&done[size_t(index)], __ATOMIC_ACQUIRE) == 0) return false;
        }
        return true;
    };
    int64_t ranBeforeInputs = 0;
    const std::vector<int> runs = runParticipants(
        schedule, done, stalled, 3,
        [&](int64_t index) {
            if (index != stalled) return;
            while (!othersDone()) std::this_thread::yield();
        },
        ranBeforeInputs);
    EXPECT_EQ(ranBeforeInputs, 0);
    for (int64_t index = stalled; index < count; ++index) ASSERT_EQ(runs[size_t(index)], 1);
}

// Waits up to ten seconds for ready(); false if it never became true.
template <class Ready>
bool waitFor(Ready ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// A task set aside by a participant that is now busy with another runs on
// the next free participant once its inputs are done.
TEST(MotionWindowSchedule, ATaskSetAsideRunsOnTheNextFreeParticipant) {
    const WindowCase& c = kWindows[0];
    ScheduledWindow window(c, c.bandCount);
    MotionWindowSchedule& schedule = window.schedule;
    int64_t waiting = -1;  // the first level-0 task
    for (int64_t index = 0; index < schedule.taskCount() && waiting < 0; ++index) {
        const MotionTask t = schedule.task(index);
        if (t.kind == MotionTask::kSearchRow && t.level == 0) waiting = index;
    }
    ASSERT_GE(waiting, 0);
    const int64_t input = *inputsOf(schedule, waiting).rbegin();
    std::vector<uint8_t>& done = window.done;
    std::fill_n(done.begin(), waiting, uint8_t(1));
    done[size_t(input)] = 0;
    schedule.attachDoneFlags(done.data());

    int64_t next = waiting;
    std::atomic<bool> abort{false}, firstBusy{false};
    std::atomic<int> ranWaiting{-1};
    bool releasedInTime = false;
    std::thread first([&] {
        schedule.runTasks(&next, abort, [&](int64_t index) {
            if (index == waiting) {
                ranWaiting = 0;
            } else if (!firstBusy.exchange(true)) {
                releasedInTime = waitFor([&] { return ranWaiting.load() >= 0; });
            }
            return true;
        });
    });
    const bool firstStarted = waitFor([&] { return firstBusy.load(); });
    if (firstStarted) {
        schedule.markDone(input);
        schedule.runTasks(&next, abort, [&](int64_t index) {
            if (index == waiting) ranWaiting = 1;
            return true;
        });
    } else {
        abort = true;
    }
    first.join();
    ASSERT_TRUE(firstStarted) << "the first participant never reached a task it could run";
    EXPECT_TRUE(releasedInTime);
    EXPECT_EQ(ranWaiting.load(), 1);
    for (int64_t index = waiting; index < schedule.taskCount(); ++index)
        EXPECT_EQ(done[size_t(index)], 1) << "task " << index;
}

// A task that ends the step: its participant returns false, the others stop
// once they see abort, and no task reading the stopped one ever runs.
TEST(MotionWindowSchedule, AStoppedTaskEndsEveryParticipant) {
    const WindowCase& c = kWindows[1];
    ScheduledWindow window(c, c.bandCount);
    MotionWindowSchedule& schedule = window.schedule;
    std::vector<uint8_t>& done = window.done;
    const int64_t count = schedule.taskCount();
    const int64_t stopping = count / 2;
    std::atomic<bool> abort{false};
    std::atomic<int> stoppedParticipants{0};
    int64_t next = 0;
    auto participate = [&] {
        const bool finished = schedule.runTasks(&next, abort, [&](int64_t index) {
            if (index != stopping) return true;
            abort.store(true);
            return false;
        });
        if (!finished) ++stoppedParticipants;
    };
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) threads.emplace_back(participate);
    for (std::thread& t : threads) t.join();
    EXPECT_GE(stoppedParticipants.load(), 1);
    EXPECT_EQ(done[size_t(stopping)], 0);
    for (int64_t index = stopping + 1; index < count; ++index) {
        if (done[size_t(index)] == 0) continue;
        EXPECT_EQ(inputsOf(schedule, index).count(stopping), 0u) << "task " << index;
    }
}

// The task of band `band` of the single plane of neighbour 0.
int64_t bandTask(const MotionWindowSchedule& schedule, int64_t band) {
    for (int64_t index = 0; index < schedule.taskCount(); ++index) {
        const MotionTask t = schedule.task(index);
        if (t.kind == MotionTask::kCompensationBand && t.row == band) return index;
    }
    return -1;
}

// A band's compensation gives the rows of a whole-plane run even when every
// block row outside its inputs holds garbage, positions included: it reads
// no other row, so rows other threads still search cannot change it; and
// its task waits for every one of those rows. Field heights (200) move the
// last block row inwards.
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
            const std::set<int64_t> waits = inputsOf(schedule, bandTask(schedule, band));
            for (int64_t r = inputs.first; r <= inputs.last; ++r) {
                bool waited = false;
                for (int64_t input : waits) waited |= provides(schedule.task(input), 0, r, 0);
                EXPECT_TRUE(waited) << "band " << band << " reads row " << r;
            }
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
