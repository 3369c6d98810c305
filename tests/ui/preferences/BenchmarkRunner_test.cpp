#include "ui/preferences/BenchmarkRunner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/preferences/support/BenchmarkTestSupport.h"
#include "ui/preferences/LMBenchmark.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::ScopedBenchmarkWorld;
using testing::ScriptedBenchmark;

int argc = 1;
char name[] = "lumora_ui_preferences_tests";
char* argv[] = {name, nullptr};

// Everything a runner emits, in order, as received on this thread.
class SignalRecord : public QObject {
public:
    explicit SignalRecord(BenchmarkRunner& runner, const std::string& tag = "") {
        connect(&runner, &BenchmarkRunner::logMessage, this,
                [this, tag](const QString& text, bool newLine) {
                    events.push_back(tag + "log:" + text.toStdString() + (newLine ? "\\n" : ""));
                });
        connect(&runner, &BenchmarkRunner::bestParametersDetected, this, [this](bool error) {
            events.push_back(std::string("detected:") + (error ? "1" : "0"));
        });
        connect(&runner, &BenchmarkRunner::measured, this, [this](bool error) {
            events.push_back(std::string("measured:") + (error ? "1" : "0"));
        });
        connect(&runner, &BenchmarkRunner::stopped, this, [this] { events.push_back("stopped"); });
    }
    bool has(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    std::vector<std::string> events;
};

class BenchmarkRunnerTest : public ::testing::Test {
protected:
    BenchmarkRunnerTest() {
        if (QCoreApplication::instance() == nullptr)
            app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Processes events until the record holds "stopped" (at most 60 s).
    static void waitForStop(const SignalRecord& record) {
        QElapsedTimer timer;
        timer.start();
        while (!record.has("stopped") && timer.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

private:
    std::unique_ptr<QCoreApplication> app_;
};

TEST_F(BenchmarkRunnerTest, HeadlessMeasurementGivesAFiniteRateThenStops) {
    ScopedBenchmarkWorld world;
    LMBenchmark benchmark(1, 2);
    benchmark.setFrameSize(64, 48);
    benchmark.setTemporalRadius(1);
    ProcessingResources resources = ProcessingResources::current();
    resources.cpuThreads = 2;
    benchmark.setResources(resources);
    BenchmarkRunner runner(nullptr, &benchmark);
    SignalRecord record(runner);
    runner.startMeasure();
    EXPECT_TRUE(runner.isRunning());
    waitForStop(record);
    EXPECT_EQ(record.events, (std::vector<std::string>{"measured:0", "stopped"}));
    EXPECT_FALSE(runner.isRunning());
    EXPECT_TRUE(std::isfinite(benchmark.resultFps()));
    EXPECT_GT(benchmark.resultFps(), 0.0f);
}

TEST_F(BenchmarkRunnerTest, SearchLogsThenReportsThenStops) {
    ScopedBenchmarkWorld world;
    ScriptedBenchmark benchmark(1);
    BenchmarkRunner runner(nullptr, &benchmark);
    SignalRecord record(runner);
    runner.startDetect();
    runner.startMeasure();  // ignored while the search runs
    waitForStop(record);
    EXPECT_EQ(
        record.events,
        (std::vector<std::string>{
            "log:\\n", "log:1 core: ", "log:" + benchmark.resultText(benchmark.resultFps()) + "\\n",
            "log:\\n", "log:Best combination: 1 core\\n", "detected:0", "stopped"}));
    EXPECT_EQ(benchmark.prepareCalls, 1);
}

// Stopped at once, while the thread prepares the run, and during the run.
TEST_F(BenchmarkRunnerTest, StoppedMeasurementEmitsStoppedOnly) {
    ScopedBenchmarkWorld world;
    enum When { atOnce, whilePreparing, duringRun };
    for (When when : {atOnce, whilePreparing, duringRun}) {
        SCOPED_TRACE(when);
        ScriptedBenchmark benchmark(1);
        std::atomic<int> started{0};
        std::atomic<bool> preparing{false};
        std::atomic<bool> stopMade{false};
        // The first iteration lasts until the stop is made, so that the stop
        // falls inside it however loaded the machine is.
        benchmark.iteration = [&](int) {
            ++started;
            while (!stopMade) std::this_thread::sleep_for(1ms);
        };
        // Until the stop is made the thread waits after preparing, so that it
        // cannot have begun an iteration however loaded the machine is.
        if (when != duringRun) {
            benchmark.preparing = [&] {
                preparing = true;
                while (!stopMade) std::this_thread::sleep_for(1ms);
            };
        }
        BenchmarkRunner runner(nullptr, &benchmark);
        SignalRecord record(runner);
        runner.startMeasure();
        while (when == whilePreparing && !preparing) std::this_thread::sleep_for(1ms);
        while (when == duringRun && started == 0) std::this_thread::sleep_for(1ms);
        runner.stop(false);
        stopMade = true;
        waitForStop(record);
        EXPECT_EQ(record.events, std::vector<std::string>{"stopped"});
        // No iteration begins after the stop.
        EXPECT_EQ(benchmark.iterations, when == duringRun ? 1 : 0);
    }
}

TEST_F(BenchmarkRunnerTest, DestroyingTheRunnerStopsWaitsAndDelivers) {
    ScopedBenchmarkWorld world;
    ScriptedBenchmark benchmark(4);
    benchmark.iteration = [](int) { ScriptedBenchmark::lastAtLeast(20ms); };
    auto runner = std::make_unique<BenchmarkRunner>(nullptr, &benchmark);
    SignalRecord record(*runner);
    runner->startDetect();
    while (benchmark.iterations < 2) std::this_thread::sleep_for(1ms);
    runner.reset();
    ASSERT_FALSE(record.events.empty());
    EXPECT_EQ(record.events.back(), "stopped");
    EXPECT_EQ(record.events[record.events.size() - 2],
              "log:Detection of best combination terminated\\n");
    EXPECT_FALSE(record.has("detected:0"));
    EXPECT_EQ(benchmark.runMode(), 0);
}

TEST_F(BenchmarkRunnerTest, EveryRunnerOfTheBenchmarkGetsTheLog) {
    ScopedBenchmarkWorld world;
    ScriptedBenchmark benchmark(1);
    BenchmarkRunner first(nullptr, &benchmark);
    BenchmarkRunner second(nullptr, &benchmark);
    SignalRecord firstRecord(first, "1");
    SignalRecord secondRecord(second, "2");
    first.startDetect();
    waitForStop(firstRecord);
    const auto logsOf = [](const SignalRecord& record, const std::string& tag) {
        std::vector<std::string> logs;
        for (const std::string& e : record.events) {
            if (e.rfind(tag + "log:", 0) == 0) logs.push_back(e.substr(tag.size()));
        }
        return logs;
    };
    EXPECT_EQ(logsOf(firstRecord, "1").size(), 5u);
    EXPECT_EQ(logsOf(firstRecord, "1"), logsOf(secondRecord, "2"));
    EXPECT_FALSE(secondRecord.has("stopped"));  // only the running one reports the end
}

}  // namespace
}  // namespace lumora
