#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/ProcessorDetection.h"
#include "gpu/GpuDeviceManager.h"
#include "gpu/GpuSettingsText.h"
#include "gpu/PerformanceSettings.h"
#include "platform/PerformanceCounter.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkTiming.h"

namespace lumora::testing {

// A device manager that owns no device: every thread runs on the CPU. It
// makes settings live at once (or refuses them while `busy`) and records them.
class FakeDeviceManager : public GpuDeviceManager {
public:
    FakeDeviceManager() = default;

    bool acquireSlot(GrowingMemoryStack**, int32_t*, int64_t, bool) override { return false; }
    void releaseSlot(bool) override {}
    int64_t getCurrentDevice() override { return -1; }
    int32_t getCurrentApiKind() override { return 0; }
    GPUApi* getCurrentApi() override { return nullptr; }
    uint64_t getMemoryBudget() override { return 0; }
    const DeviceKernelLimits* getCurrentDeviceLimits() override { return nullptr; }
    bool applySettings(const PerformanceSettings& settings, bool) override {
        applied.push_back(settings);
        if (busy) return false;
        livePerformanceSettings = settings;
        return true;
    }
    void releaseAllContexts(bool) override {}
    void getDeviceDisplayName(int device, char* buffer) override {
        std::snprintf(buffer, kDisplayNameSize, "%s", device == 0 ? "Fake GPU" : "Other GPU");
    }

    bool busy = false;
    std::vector<PerformanceSettings> applied;
};

// Keeps the process-wide state a benchmark touches and puts it back, and
// installs `devices` named devices on a fake manager when asked.
class ScopedBenchmarkWorld {
public:
    explicit ScopedBenchmarkWorld(int devices = -1)
        : savedThreads_(cpuThreadCount),
          savedSettings_(livePerformanceSettings),
          savedManager_(gpuDeviceManager),
          savedNames_(detectedDeviceDisplayNames()),
          savedDefaults_(benchmarkFrameDefaults) {
        if (devices < 0) return;
        PerformanceSettings settings;
        settings.deviceCount = uint8_t(devices);
        livePerformanceSettings = settings;
        std::vector<std::string> names;
        // Detection's names differ: the manager's own names are the ones shown.
        for (int d = 0; d < devices; ++d) names.push_back("Detected " + std::to_string(d));
        setDetectedDeviceNames(names);
        gpuDeviceManager = &manager;
    }
    ~ScopedBenchmarkWorld() {
        cpuThreadCount = savedThreads_;
        livePerformanceSettings = savedSettings_;
        gpuDeviceManager = savedManager_;
        setDetectedDeviceNames(savedNames_);
        benchmarkFrameDefaults = savedDefaults_;
    }
    ScopedBenchmarkWorld(const ScopedBenchmarkWorld&) = delete;
    ScopedBenchmarkWorld& operator=(const ScopedBenchmarkWorld&) = delete;

    FakeDeviceManager manager;

private:
    int64_t savedThreads_;
    PerformanceSettings savedSettings_;
    GpuDeviceManager* savedManager_;
    std::vector<std::string> savedNames_;
    BenchmarkFrameDefaults savedDefaults_;
};

// Times iterations with a scripted clock for the scope: the rate is what
// `rate` answers, whatever the iteration took.
class ScopedScriptedRates {
public:
    explicit ScopedScriptedRates(std::function<float()> rate) : saved_(benchmarkIterationRate) {
        current() = std::move(rate);
        benchmarkIterationRate = [](int64_t, float frames) { return frames * current()(); };
    }
    ~ScopedScriptedRates() {
        benchmarkIterationRate = saved_;
        current() = nullptr;
    }
    ScopedScriptedRates(const ScopedScriptedRates&) = delete;
    ScopedScriptedRates& operator=(const ScopedScriptedRates&) = delete;

private:
    static std::function<float()>& current() {
        static std::function<float()> rate;
        return rate;
    }
    float (*saved_)(int64_t, float);
};

// The benchmark's counter for the scope: a clock that stands still until the
// test moves it, or that moves on by a fixed time at every reading, so that
// each timed iteration lasts exactly that long.
class ScopedTestClock {
public:
    explicit ScopedTestClock(double millisecondsPerReading = 0.0) : saved_(benchmarkCounter) {
        readPerformanceFrequency(ticksPerSecond_);
        now() = int64_t(1) << 40;
        ticksPerReading() = ticks(millisecondsPerReading);
        benchmarkCounter = [](int64_t& t) {
            t = now() += ticksPerReading();
            return true;
        };
    }
    ~ScopedTestClock() { benchmarkCounter = saved_; }
    ScopedTestClock(const ScopedTestClock&) = delete;
    ScopedTestClock& operator=(const ScopedTestClock&) = delete;

    void advance(double milliseconds) { now() += ticks(milliseconds); }
    // The stamp of a reading that many milliseconds before the clock's time.
    int64_t stampBefore(double milliseconds) const { return now() - ticks(milliseconds); }

private:
    int64_t ticks(double milliseconds) const {
        return int64_t(milliseconds * double(ticksPerSecond_) / 1000.0);
    }
    static int64_t& now() {
        static int64_t value = 0;
        return value;
    }
    static int64_t& ticksPerReading() {
        static int64_t value = 0;
        return value;
    }

    bool (*saved_)(int64_t&);
    int64_t ticksPerSecond_ = 0;
};

// A benchmark whose iterations run a script: the test decides per iteration
// what happens (waiting, stopping, failing on the GPU) and sees the state
// the run set up.
class ScriptedBenchmark : public Benchmark {
public:
    // Unless keepDefaults, the frames are 64 x 48 whatever the defaults hold.
    explicit ScriptedBenchmark(uint64_t coreLimit = 1, bool keepDefaults = false)
        : Benchmark(1, coreLimit) {
        if (!keepDefaults) setFrameSize(64, 48);
    }

    float framesPerIteration() override {
        ++framesCalls;
        return frames ? frames(framesCalls - 1) : 1.0f;
    }
    void prepare(BenchmarkLogCallback log) override {
        Benchmark::prepare(log);
        ++prepareCalls;
        if (preparing) preparing();
    }
    void runIteration() override {
        ++iterations;
        if (iteration) iteration(iterations - 1);
    }
    int64_t measuredIterations() override { return measured; }
    std::string resultText(float fps) override { return std::to_string(int(fps + 0.5f)) + " fps"; }

    FilterEngine& engineForTest() { return engine; }
    // Busy-waits so that the iteration lasts at least that long.
    static void lastAtLeast(std::chrono::microseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    void failOnGpu() { engine.gpuFailed = 1; }
    // What became of the iteration's frame, as the engine would report it.
    void frameEnded(FrameOutcome outcome) { noteFrameOutcome(outcome); }

    std::function<void()> preparing;     // on the benchmark's thread, after preparing a run
    std::function<void(int)> iteration;  // argument: 0-based iteration of the operation
    std::function<float(int)> frames;    // argument: 0-based timed iteration
    int64_t measured = 5;
    int iterations = 0;
    int framesCalls = 0;
    int prepareCalls = 0;
};

// Collects the log of a search as lines.
struct LogLines {
    static void collect(Benchmark*, const std::string& text, bool newLine);
    static std::vector<std::string>& lines();
};

inline std::vector<std::string>& LogLines::lines() {
    static std::vector<std::string> instance{""};
    return instance;
}

inline void LogLines::collect(Benchmark*, const std::string& text, bool newLine) {
    lines().back() += text;
    if (newLine) lines().push_back("");
}

// The finished lines of the log, and a fresh log.
inline std::vector<std::string> takeLog() {
    std::vector<std::string> lines = LogLines::lines();
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    LogLines::lines() = {""};
    return lines;
}

}  // namespace lumora::testing
