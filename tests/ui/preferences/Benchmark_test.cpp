#include "ui/preferences/Benchmark.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/ProcessorDetection.h"
#include "platform/ProcessPriorityClass.h"
#include "platform/ThreadNiceValues.h"
#include "tests/ui/preferences/support/BenchmarkTestSupport.h"
#include "ui/preferences/BenchmarkTexts.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::LogLines;
using testing::ScopedBenchmarkWorld;
using testing::ScopedScriptedRates;
using testing::ScriptedBenchmark;
using testing::takeLog;

std::map<int64_t, int> threadNices() {
    std::map<int64_t, int> nices;
    for (const ThreadNice& t : readProcessThreadNices()) nices[t.threadId] = t.nice;
    return nices;
}

TEST(BenchmarkTest, TimesFourOfFiveIterationsAndKeepsTheFastest) {
    ScopedBenchmarkWorld world;
    // Rates of the timed iterations in turn; a fifth timing would give 1000.
    const std::vector<float> rates = {30.0f, 20.0f, 70.0f, 40.0f, 1000.0f};
    size_t timed = 0;
    ScopedScriptedRates scripted([&] { return rates[std::min(timed++, rates.size() - 1)]; });
    ScriptedBenchmark benchmark;
    benchmark.measure();
    EXPECT_EQ(benchmark.iterations, 5);
    EXPECT_EQ(timed, 4u);
    EXPECT_EQ(benchmark.resultFps(), 70.0f);
    EXPECT_FALSE(benchmark.gpuErrorOccurred());
    EXPECT_EQ(benchmark.runMode(), 0);
}

// On a clock the test moves: a timed iteration's rate is its frames over its
// whole milliseconds times 1000, and the warm-up is never timed.
TEST(BenchmarkTest, ResultIsTheFastestRateOfTheMeasuredTimes) {
    ScopedBenchmarkWorld world;
    testing::ScopedTestClock clock;
    const double milliseconds[] = {5.0, 50.0, 40.0, 80.0, 64.0};
    ScriptedBenchmark benchmark;
    benchmark.frames = [](int) { return 2.0f; };
    benchmark.iteration = [&](int k) { clock.advance(milliseconds[k]); };
    benchmark.measure();
    EXPECT_EQ(benchmark.resultFps(), 50.0f);  // 2 frames in 40 ms
}

// Real time: an iteration of less than a millisecond is timed finer, not as
// a division by zero.
TEST(BenchmarkTest, IterationsShorterThanAMillisecondStillGiveAFiniteRate) {
    ScopedBenchmarkWorld world;
    ScriptedBenchmark benchmark;
    benchmark.measure();
    EXPECT_GT(benchmark.resultFps(), 1000.0f);
    EXPECT_TRUE(std::isfinite(benchmark.resultFps()));
}

TEST(BenchmarkTest, StopDuringWarmUpLeavesNoResult) {
    ScopedBenchmarkWorld world;
    ScriptedBenchmark benchmark;
    benchmark.measure();  // a previous result
    ASSERT_GT(benchmark.resultFps(), 0.0f);
    benchmark.iterations = 0;
    benchmark.iteration = [&](int) { benchmark.stop(); };
    benchmark.measure();
    EXPECT_EQ(benchmark.iterations, 1);
    EXPECT_EQ(benchmark.resultFps(), 0.0f);
    EXPECT_FALSE(benchmark.gpuErrorOccurred());
    EXPECT_TRUE(benchmark.stopRequested());
    EXPECT_FALSE(benchmark.hasResult());
    EXPECT_EQ(benchmark.outcomeText(), "none, the benchmark was stopped");
}

TEST(BenchmarkTest, GpuFailureEndsTheMeasurementWithTheErrorFlag) {
    ScopedBenchmarkWorld world;
    ScriptedBenchmark benchmark;
    benchmark.iteration = [&](int k) {
        if (k == 2) benchmark.failOnGpu();
    };
    benchmark.measure();
    EXPECT_EQ(benchmark.iterations, 3);
    EXPECT_TRUE(benchmark.gpuErrorOccurred());
    EXPECT_EQ(benchmark.resultFps(), 0.0f);
}

TEST(BenchmarkTest, ProgressCountsIterationsOfTheRun) {
    ScopedBenchmarkWorld world;
    ScriptedBenchmark benchmark;
    std::vector<float> seen;
    benchmark.iteration = [&](int) { seen.push_back(benchmark.progress()); };
    EXPECT_EQ(benchmark.progress(), 0.0f);
    benchmark.measure();
    // Inside iteration k, k iterations are done and the engine's own progress
    // of the running one is 0.
    ASSERT_EQ(seen.size(), 5u);
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_FLOAT_EQ(seen[k], float(k) / 5.0f);
    EXPECT_EQ(benchmark.progress(), 0.0f);
}

TEST(BenchmarkTest, AnOperationDuringARunDoesNothingAndSettersAreRefused) {
    ScopedBenchmarkWorld world;
    ScriptedBenchmark benchmark;
    benchmark.setTemporalRadius(2);
    benchmark.setInterlaced(false);
    ProcessingResources resources = ProcessingResources::current();
    resources.cpuThreads = 1;
    benchmark.setResources(resources);
    benchmark.iteration = [&](int k) {
        if (k != 0) return;
        benchmark.measure();
        benchmark.detectBestCombination(&LogLines::collect);
        benchmark.setTemporalRadius(4);
        benchmark.setFrameSize(720, 576);
        benchmark.setInterlaced(true);
        ProcessingResources other = resources;
        other.cpuThreads = 3;
        benchmark.setResources(other);
    };
    benchmark.measure();
    EXPECT_EQ(benchmark.iterations, 5);
    EXPECT_EQ(benchmark.prepareCalls, 1);
    EXPECT_TRUE(takeLog().empty());
    uint64_t width = 0, height = 0;
    benchmark.frameSize(width, height);
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(height, 48u);
    EXPECT_EQ(benchmark.temporalRadius(), 2u);
    EXPECT_FALSE(benchmark.interlaced());
    EXPECT_EQ(benchmark.configuredResources().cpuThreads, 1u);
}

TEST(BenchmarkTest, FrameDefaultsCarryOverToTheNextBenchmark) {
    ScopedBenchmarkWorld world;
    benchmarkFrameDefaults = BenchmarkFrameDefaults();
    benchmarkFrameDefaults.sampleType = 1;
    {
        ScriptedBenchmark first(1, true);
        first.setFrameSize(1280, 720);
        first.setTemporalRadius(3);
        first.setInterlaced(true);
    }
    ScriptedBenchmark second(1, true);
    uint64_t width = 0, height = 0;
    second.frameSize(width, height);
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 720u);
    EXPECT_EQ(second.temporalRadius(), 3u);
    EXPECT_TRUE(second.interlaced());
    EXPECT_EQ(second.sampleType(), 1);
}

TEST(BenchmarkTest, RadiusIsClampedToWhatTheEngineTakes) {
    ScopedBenchmarkWorld world;
    ScriptedBenchmark benchmark;
    benchmark.setTemporalRadius(1000000);
    EXPECT_EQ(benchmark.temporalRadius(), 5u);
}

// A frame size of 0 (defaults never loaded, an image without pixels) gives
// nothing to measure: no preparation, no priority change, no result.
TEST(BenchmarkTest, FrameSizeZeroMeasuresNothing) {
    ScopedBenchmarkWorld world;
    ScriptedBenchmark benchmark;
    for (const auto& size : {std::pair<uint64_t, uint64_t>{0, 0}, {64, 0}, {0, 48}}) {
        benchmark.setFrameSize(size.first, size.second);
        benchmark.measure();
        EXPECT_EQ(benchmark.resultFps(), 0.0f);
        EXPECT_TRUE(benchmark.stopRequested());
        benchmark.detectBestCombination(&LogLines::collect);
        EXPECT_EQ(benchmark.resultFps(), 0.0f);
        EXPECT_TRUE(benchmark.stopRequested());
        EXPECT_EQ(takeLog(), std::vector<std::string>{
                                 "No test frame size is set: there is nothing to measure"});
        EXPECT_EQ(benchmark.prepareCalls, 0);
        EXPECT_EQ(benchmark.iterations, 0);
        EXPECT_EQ(benchmark.runMode(), 0);
    }
}

// After a measurement, a stopped one, a search and a refused search the
// thread count, the live GPU settings, the priority class and every
// thread's nice value are what they were before.
TEST(BenchmarkTest, RunsRestoreThreadCountGpuSettingsAndPriority) {
    ScopedBenchmarkWorld world(1);
    enum Case { measured, stopped, searched, refused };
    for (Case c : {measured, stopped, searched, refused}) {
        SCOPED_TRACE(int(c));
        cpuThreadCount = 3;
        PerformanceSettings before = livePerformanceSettings;
        before.memoryPercent[0] = 70;
        livePerformanceSettings = before;
        world.manager.busy = c == refused;
        // A thread with a nice value of its own, parked during the run.
        std::atomic<bool> release{false};
        std::atomic<int64_t> helperId{0};
        std::thread helper([&] {
            setpriority(PRIO_PROCESS, 0, 3);
            helperId = int64_t(syscall(SYS_gettid));
            while (!release) std::this_thread::sleep_for(1ms);
        });
        while (helperId == 0) std::this_thread::sleep_for(1ms);
        const auto nicesBefore = threadNices();
        ASSERT_EQ(nicesBefore.at(helperId), 3);

        ScriptedBenchmark benchmark(2);
        ProcessingResources resources = ProcessingResources::current();
        resources.cpuThreads = 2;
        resources.performance.deviceEnabled[0] = 1;
        resources.performance.enabledDeviceCount = 1;
        benchmark.setResources(resources);
        int64_t threadsDuringRun = 0;
        ProcessPriorityClass classDuringRun = ProcessPriorityClass::normal;
        benchmark.iteration = [&](int) {
            threadsDuringRun = cpuThreadCount;
            classDuringRun = processPriorityClass();
            if (c == stopped) benchmark.stop();
        };
        if (c == measured || c == stopped) {
            benchmark.measure();
        } else {
            benchmark.detectBestCombination(&LogLines::collect);
            takeLog();
        }
        if (c != refused) {
            EXPECT_EQ(classDuringRun, ProcessPriorityClass::high);
            EXPECT_EQ(threadsDuringRun, 2);
        }
        EXPECT_EQ(cpuThreadCount, 3);
        EXPECT_TRUE(livePerformanceSettings == before);
        EXPECT_EQ(livePerformanceSettings.memoryPercent[0], 70u);
        EXPECT_EQ(processPriorityClass(), ProcessPriorityClass::normal);
        const auto nicesAfter = threadNices();
        for (const auto& [id, nice] : nicesBefore) {
            if (nicesAfter.count(id) != 0) {
                EXPECT_EQ(nicesAfter.at(id), nice) << "thread " << id;
            }
        }
        release = true;
        helper.join();
    }
}

// ---- A run in which a frame failed claims no rate ----

// Every way an iteration can fail: each frame outcome other than filtered,
// an allocation that throws, and a GPU failure the engine recovered from.
struct IterationFailure {
    const char* name;
    std::function<void(ScriptedBenchmark&)> fail;
    std::string reason;  // empty for the GPU failure, which the error flag reports
};

std::vector<IterationFailure> everyIterationFailure() {
    const std::pair<FrameOutcome, const char*> outcomes[] = {
        {FrameOutcome::tooSmall, "test frame too small to filter"},
        {FrameOutcome::inconsistentWindow, "test frames do not match"},
        {FrameOutcome::profileUnusable, "no usable noise profile"},
        {FrameOutcome::temporalStatisticsUnusable, "no usable temporal statistics"},
        {FrameOutcome::motionFailed, "motion compensation failed"},
        {FrameOutcome::stageFailed, "a filter pass failed"},
        {FrameOutcome::notRun, "the filter did not run"},
        {FrameOutcome::aborted, "the filter was aborted"},
        {FrameOutcome::noOutput, "the filter made no output"},
    };
    std::vector<IterationFailure> failures;
    for (const auto& [outcome, reason] : outcomes) {
        failures.push_back(
            {reason, [o = outcome](ScriptedBenchmark& b) { b.frameEnded(o); }, reason});
    }
    failures.push_back(
        {"allocation throws", [](ScriptedBenchmark&) { throw std::bad_alloc(); }, "out of memory"});
    failures.push_back({"GPU failure", [](ScriptedBenchmark& b) { b.failOnGpu(); }, ""});
    return failures;
}

// Every failure kind x the iteration it strikes (the untimed warm-up, a
// timed one, the last): no rate, the first failure's reason, and a frame
// reported filtered in the other iterations changes nothing.
TEST(BenchmarkTest, AMeasurementWithAFailedFrameHasNoRate) {
    ScopedBenchmarkWorld world;
    ScopedScriptedRates rates([] { return 40.0f; });
    for (const IterationFailure& failure : everyIterationFailure()) {
        for (int failing : {-1, 0, 2, 4}) {
            SCOPED_TRACE(std::string(failure.name) + ", iteration " + std::to_string(failing));
            ScriptedBenchmark benchmark;
            benchmark.iteration = [&](int k) {
                benchmark.frameEnded(FrameOutcome::filtered);
                if (k == failing) failure.fail(benchmark);
            };
            benchmark.measure();
            EXPECT_FALSE(benchmark.stopRequested());
            EXPECT_EQ(benchmark.iterations, failing < 0 ? 5 : failing + 1);
            if (failing < 0) {
                EXPECT_TRUE(benchmark.hasResult());
                EXPECT_EQ(benchmark.outcomeText(), "40 fps");
                EXPECT_EQ(benchmark.failureReason(), "");
                continue;
            }
            EXPECT_FALSE(benchmark.hasResult());
            EXPECT_EQ(benchmark.resultFps(), 0.0f);
            EXPECT_EQ(benchmark.failureReason(), failure.reason);
            EXPECT_EQ(benchmark.gpuErrorOccurred(), failure.reason.empty());
            EXPECT_EQ(benchmark.outcomeText(),
                      "none, " + (failure.reason.empty() ? "GPU error occurred" : failure.reason));
        }
    }
}

// Every failure kind x which of three trials fail (all, some, none): a
// failed trial says so on its line and is never best; with none left the
// search names no best and says why, the first failure's reason. Trials that
// fail after the first run out of memory instead, and a failed trial still
// counts whole for the progress.
TEST(BenchmarkTest, ASearchNeverPicksATrialWhoseFrameFailed) {
    ScopedBenchmarkWorld world;
    // The more threads, the faster: every trial that runs whole beats the earlier ones.
    ScopedScriptedRates rates([] { return 10.0f * float(cpuThreadCount.load()); });
    const std::string later = "out of memory";
    const std::vector<std::vector<int>> failingTrials = {{1, 2, 3}, {3}, {1}, {1, 3}, {}};
    for (const IterationFailure& failure : everyIterationFailure()) {
        for (const std::vector<int>& failing : failingTrials) {
            SCOPED_TRACE(std::string(failure.name) + ", " + ::testing::PrintToString(failing));
            ScriptedBenchmark benchmark(3);
            auto fails = [&](int64_t threads) {
                return std::find(failing.begin(), failing.end(), int(threads)) != failing.end();
            };
            std::vector<float> trialStarts;
            benchmark.iteration = [&](int) {
                const int64_t threads = cpuThreadCount.load();
                if (int64_t(trialStarts.size()) < threads)
                    trialStarts.push_back(benchmark.progress());
                if (!fails(threads)) return;
                if (threads != failing.front()) throw std::bad_alloc();
                failure.fail(benchmark);
            };
            benchmark.detectBestCombination(&LogLines::collect);
            std::vector<std::string> expected = {""};
            int best = 0;
            for (int threads = 1; threads <= 3; ++threads) {
                const std::string text = countText(uint64_t(threads), "core") + ": ";
                if (!fails(threads)) {
                    expected.push_back(text + std::to_string(10 * threads) + " fps");
                    best = threads;
                } else if (threads != failing.front()) {
                    expected.push_back(text + "failed: " + later);
                } else {
                    expected.push_back(
                        text + (failure.reason.empty() ? "error" : "failed: " + failure.reason));
                }
            }
            std::string reason = failing.empty() ? "" : failure.reason;
            if (reason.empty() && failing.size() > 1) reason = later;
            expected.push_back("");
            if (best != 0) {
                expected.push_back("Best combination: " + countText(uint64_t(best), "core"));
            } else if (reason.empty()) {
                expected.push_back("Could not detect best combination because of GPU errors");
            } else {
                expected.push_back("Could not detect best combination: " + reason);
            }
            EXPECT_EQ(takeLog(), expected);
            EXPECT_EQ(benchmark.hasResult(), best != 0);
            EXPECT_EQ(benchmark.resultFps(), 10.0f * float(best));
            if (best != 0) EXPECT_EQ(benchmark.bestResources().cpuThreads, uint64_t(best));
            EXPECT_EQ(benchmark.failureReason(), reason);
            EXPECT_EQ(benchmark.gpuErrorOccurred(), best == 0 && reason.empty());
            EXPECT_FALSE(benchmark.stopRequested());
            EXPECT_EQ(trialStarts, (std::vector<float>{0.0f, 1.0f / 3.0f, 2.0f / 3.0f}));
        }
    }
}

// Test frames that do not fit: the run says so and nothing is timed.
TEST(BenchmarkTest, TestFramesThatDoNotFitGiveNoRate) {
    ScopedBenchmarkWorld world;
    ScriptedBenchmark benchmark(2);
    benchmark.preparing = [] { throw std::bad_alloc(); };
    benchmark.measure();
    EXPECT_EQ(benchmark.outcomeText(), "none, test frames do not fit in memory");
    benchmark.detectBestCombination(&LogLines::collect);
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{
                  "", "Could not detect best combination: test frames do not fit in memory"}));
    EXPECT_EQ(benchmark.iterations, 0);
    EXPECT_FALSE(benchmark.hasResult());
    EXPECT_FALSE(benchmark.stopRequested());
}

}  // namespace
}  // namespace lumora
