#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "engine/foundation/ProcessorDetection.h"
#include "tests/ui/preferences/support/BenchmarkTestSupport.h"
#include "ui/preferences/LMBenchmark.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::LogLines;
using testing::ScopedBenchmarkWorld;
using testing::ScopedScriptedRates;
using testing::ScriptedBenchmark;
using testing::takeLog;

// The log with every rate written as R.
std::vector<std::string> logWithoutRates() {
    std::vector<std::string> lines = takeLog();
    for (std::string& line : lines) {
        line = std::regex_replace(line, std::regex("[0-9.e+]+ frames/sec"), "R frames/sec");
    }
    return lines;
}

TEST(BestCombinationSearchTest, LogsEveryTrialOfTwoCoresAndOneGpu) {
    ScopedBenchmarkWorld world(1);
    LMBenchmark benchmark(1, 2);
    benchmark.setFrameSize(64, 48);
    benchmark.setTemporalRadius(1);
    benchmark.setResources(ProcessingResources::current());
    benchmark.detectBestCombination(&LogLines::collect);
    const std::vector<std::string> log = logWithoutRates();
    ASSERT_EQ(log.size(), 10u) << ::testing::PrintToString(log);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.end() - 1),
              (std::vector<std::string>{
                  "Frame: 64x48 progressive, Radius: 1 frame",
                  "Running the test data set on up to 2 CPU cores and on up to 1 GPU",
                  "",
                  "CPU only (1 core): R frames/sec",
                  "CPU only (2 cores): R frames/sec",
                  "GPU only (Fake GPU): R frames/sec",
                  "CPU (1 core) and GPU (Fake GPU): R frames/sec",
                  "CPU (2 cores) and GPU (Fake GPU): R frames/sec",
                  "",
              }));
    EXPECT_EQ(log.back(),
              "Best combination: " + benchmark.combinationText(benchmark.bestResources()));
    EXPECT_GT(benchmark.resultFps(), 0.0f);
    EXPECT_FALSE(benchmark.stopRequested());
    // Five trials, each applied through the manager, then the saved settings.
    ASSERT_EQ(world.manager.applied.size(), 6u);
    EXPECT_EQ(world.manager.applied[2].gpuOnly, 1);
    EXPECT_EQ(world.manager.applied[3].deviceEnabled[0], 1);
    EXPECT_EQ(world.manager.applied[5].deviceEnabled[0], 0);
}

TEST(BestCombinationSearchTest, OfEqualRatesTheEarliestWins) {
    ScopedBenchmarkWorld world;
    ScopedScriptedRates rates([] { return 50.0f; });
    ScriptedBenchmark benchmark(3);
    benchmark.detectBestCombination(&LogLines::collect);
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{"", "1 core: 50 fps", "2 cores: 50 fps", "3 cores: 50 fps",
                                        "", "Best combination: 1 core"}));
    EXPECT_EQ(benchmark.bestResources().cpuThreads, 1u);
    EXPECT_FLOAT_EQ(benchmark.resultFps(), 50.0f);
}

TEST(BestCombinationSearchTest, AStrictlyFasterLaterTrialWins) {
    ScopedBenchmarkWorld world;
    ScopedScriptedRates rates([] { return cpuThreadCount == 2 ? 80.0f : 50.0f; });
    ScriptedBenchmark benchmark(3);
    benchmark.detectBestCombination(&LogLines::collect);
    EXPECT_EQ(takeLog().back(), "Best combination: 2 cores");
    EXPECT_EQ(benchmark.bestResources().cpuThreads, 2u);
    EXPECT_FLOAT_EQ(benchmark.resultFps(), 80.0f);
}

TEST(BestCombinationSearchTest, StopDuringTheFirstTrialKeepsThePreviousBest) {
    ScopedBenchmarkWorld world;
    ScriptedBenchmark benchmark(2);
    benchmark.iteration = [&](int k) {
        if (k == 0) benchmark.stop();
    };
    const ProcessingResources before = benchmark.bestResources();
    benchmark.detectBestCombination(&LogLines::collect);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"", "1 core: terminated", "",
                                                   "Detection of best combination terminated"}));
    EXPECT_TRUE(benchmark.stopRequested());
    EXPECT_EQ(benchmark.resultFps(), 0.0f);
    EXPECT_EQ(benchmark.bestResources().cpuThreads, before.cpuThreads);
}

TEST(BestCombinationSearchTest, RefusedSettingsEndTheSearchAsStopped) {
    ScopedBenchmarkWorld world(1);
    world.manager.busy = true;
    ScriptedBenchmark benchmark(2);
    benchmark.setResources(ProcessingResources::current());
    benchmark.detectBestCombination(&LogLines::collect);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{
                             "", "Could not change parameters - filtration is in progress", "",
                             "Detection of best combination terminated"}));
    EXPECT_TRUE(benchmark.stopRequested());
    EXPECT_EQ(benchmark.iterations, 0);
}

TEST(BestCombinationSearchTest, GpuFailureInEveryTrialReportsGpuErrors) {
    ScopedBenchmarkWorld world(1);
    ScriptedBenchmark benchmark(1);
    benchmark.setResources(ProcessingResources::current());
    benchmark.iteration = [&](int) { benchmark.failOnGpu(); };
    benchmark.detectBestCombination(&LogLines::collect);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{
                             "", "CPU only (1 core): error", "GPU only (Fake GPU): error",
                             "CPU (1 core) and GPU (Fake GPU): error", "",
                             "Could not detect best combination because of GPU errors"}));
    EXPECT_TRUE(benchmark.gpuErrorOccurred());
    EXPECT_FALSE(benchmark.stopRequested());
    // One iteration ran per trial; the failed trials still count whole.
    EXPECT_EQ(benchmark.iterations, 3);
}

TEST(BestCombinationSearchTest, ProgressSpansAllTrials) {
    ScopedBenchmarkWorld world;
    ScriptedBenchmark benchmark(2);
    std::vector<float> seen;
    benchmark.iteration = [&](int) { seen.push_back(benchmark.progress()); };
    benchmark.detectBestCombination(&LogLines::collect);
    takeLog();
    ASSERT_EQ(seen.size(), 10u);
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_FLOAT_EQ(seen[k], float(k) / 10.0f);
}

}  // namespace
}  // namespace lumora
