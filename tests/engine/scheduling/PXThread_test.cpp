#include "engine/scheduling/PXThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace lumora {
namespace {

std::atomic<int> destroyed{0};

// Fields filled by the creator after construction, as the engine's jobs do.
class SquareJob : public PXThread {
public:
    ~SquareJob() override { ++destroyed; }

    int64_t input = 0;
    int64_t result = 0;
    std::atomic<int> runs{0};

protected:
    void run() override {
        result = input * input;
        ++runs;
    }
};

TEST(PXThreadTest, RunsOnceAfterStartWithTheFilledFields) {
    std::vector<std::unique_ptr<SquareJob>> jobs;
    for (int i = 0; i < 31; ++i) {
        jobs.push_back(std::make_unique<SquareJob>());
        jobs.back()->input = i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto& job : jobs) EXPECT_EQ(job->runs, 0);
    for (auto& job : jobs) job->start();
    for (auto& job : jobs) job->join();
    for (int i = 0; i < 31; ++i) {
        EXPECT_EQ(jobs[i]->runs, 1);
        EXPECT_EQ(jobs[i]->result, int64_t{i} * i);
    }
}

TEST(PXThreadTest, DeletingThroughTheBaseRunsTheDerivedDestructor) {
    destroyed = 0;
    PXThread* started = new SquareJob;
    started->start();
    started->join();
    delete started;

    auto* neverStarted = new SquareJob;
    neverStarted->join();  // returns at once
    PXThread* base = neverStarted;
    delete base;  // the suspended thread ends without running
    EXPECT_EQ(destroyed, 2);
}

}  // namespace
}  // namespace lumora
