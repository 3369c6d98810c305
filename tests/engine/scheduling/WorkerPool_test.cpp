#include "engine/scheduling/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

namespace lumora {
namespace {

TEST(WorkerPool, RunHasEveryParticipantTakePartOnceAndReusesItsThreads) {
    WorkerPool pool;
    for (int step = 0; step < 50; ++step) {
        std::atomic<int> calls[4] = {};
        auto task = [&](int64_t participant) { ++calls[participant]; };
        ASSERT_TRUE(pool.run(4, task));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(calls[k].load(), 1) << "step " << step << " " << k;
    }
    EXPECT_EQ(pool.threadsCreated(), 3);
}

// runShared returns while pool threads may not have started yet: those must
// then skip the step, and those that started must have finished, since the
// task and what it refers to live on the caller's stack and end with the call.
TEST(WorkerPool, RunSharedReturnsOnlyWhenEveryStartedParticipantHasFinished) {
    WorkerPool pool;
    int64_t skippedSomewhere = 0;
    for (int step = 0; step < 300; ++step) {
        std::atomic<int> started{0}, finished{0};
        std::atomic<int64_t> next{0};
        std::atomic<int64_t> done{0};
        constexpr int64_t kItems = 64;
        auto task = [&](int64_t participant) {
            if (participant != 0) ++started;
            for (int64_t item = next++; item < kItems; item = next++) {
                if (participant != 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
                ++done;
            }
            if (participant != 0) ++finished;
        };
        ASSERT_TRUE(pool.runShared(8, task));
        EXPECT_EQ(done.load(), kItems);
        EXPECT_EQ(started.load(), finished.load()) << "step " << step;
        if (started.load() < 7) ++skippedSomewhere;
    }
    EXPECT_LE(pool.threadsCreated(), 7);
    // Not asserted: whether a thread was late is up to the system.
    RecordProperty("stepsWithSkippedThreads", int(skippedSomewhere));
}

TEST(WorkerPool, ATaskThatThrowsFailsTheStepAndThePoolWorksOn) {
    WorkerPool pool;
    auto throwing = [](int64_t participant) {
        if (participant == 1) throw std::runtime_error("participant failed");
    };
    EXPECT_FALSE(pool.run(2, throwing));
    std::atomic<int> calls{0};
    auto counting = [&](int64_t) { ++calls; };
    EXPECT_TRUE(pool.run(2, counting));
    EXPECT_EQ(calls.load(), 2);
}

// Steps of both kinds in quick succession and after pauses long enough for
// the pool threads to fall asleep, with a participant that sometimes
// throws: every step must see each of its participants once (run) or every
// item taken (runShared), and report the failure of that step only.
TEST(WorkerPool, StepsInQuickSuccessionAndAfterSleepsKeepTheirParticipantsApart) {
    WorkerPool pool;
    std::mt19937 random(7);
    for (int step = 0; step < 2000; ++step) {
        const int64_t participants = 1 + int64_t(random() % 8);
        const bool shared = random() % 2 == 0;
        const bool throws = participants > 3 && step % 37 == 0;
        if (random() % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(4));
        int calls[8] = {};  // plain memory: each participant writes only its own
        std::atomic<int64_t> next{0}, done{0};
        const int64_t items = int64_t(random() % 64);
        auto task = [&](int64_t participant) {
            ++calls[participant];
            for (int64_t item = next++; item < items; item = next++) ++done;
            if (throws && participant == 3) throw std::runtime_error("participant failed");
        };
        const bool ok = shared ? pool.runShared(participants, task) : pool.run(participants, task);
        ASSERT_EQ(done.load(), items) << "step " << step;
        for (int64_t k = 0; k < participants; ++k) {
            if (shared && k > 0) {
                ASSERT_LE(calls[k], 1) << "step " << step << " participant " << k;
            } else {
                ASSERT_EQ(calls[k], 1) << "step " << step << " participant " << k;
            }
        }
        ASSERT_EQ(ok, !(throws && calls[3] == 1)) << "step " << step;
    }
    EXPECT_LE(pool.threadsCreated(), 7);
}

}  // namespace
}  // namespace lumora
