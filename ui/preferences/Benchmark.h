#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/FilterEngine.h"
#include "engine/FilterSettings.h"
#include "engine/FrameOutcome.h"
#include "engine/NoiseProfile.h"
#include "ui/preferences/ProcessingResources.h"

namespace lumora {

class Benchmark;

// Receives the log of a search on the benchmark's thread; newLine false
// means that the next text continues the same line.
using BenchmarkLogCallback = void (*)(Benchmark* benchmark, const std::string& text, bool newLine);

// The frame parameters a new benchmark starts with; every benchmark writes
// its own back when it is destroyed, so the next one starts with them.
struct BenchmarkFrameDefaults {
    uint64_t temporalRadius = 0;
    int32_t sampleType = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    uint8_t interlaced = 0;
};

// Touched on the user-interface thread only.
extern BenchmarkFrameDefaults benchmarkFrameDefaults;
// A preferences dialog has stored the editor window's input frame into the
// defaults; every new editor window clears it.
extern bool benchmarkFrameDefaultsTaken;
// The largest CPU thread count the benchmark tries (1..32); every benchmark
// stores its core limit here.
extern std::atomic<uint64_t> benchmarkCoreLimit;

// Measures how many frames per second the filter engine reaches with one
// combination of CPU worker threads and GPU devices, on frames it makes
// itself, and searches for the fastest combination. A subclass supplies the
// test frames and what one iteration does.
//
// measure and detectBestCombination run on a thread of their own; the
// user-interface thread sets the parameters before a run, and may call stop,
// progress and the readers at any time. The setters refuse while a run is
// marked, so a run keeps the parameters it started with. Everything the two
// threads share during a run is atomic or behind parameterLock_.
class Benchmark {
public:
    enum RunMode : int32_t { rmIdle = 0, rmSearch = 1, rmMeasure = 2 };

    Benchmark(int colorModelIndex, uint64_t coreLimit);
    virtual ~Benchmark();
    Benchmark(const Benchmark&) = delete;
    Benchmark& operator=(const Benchmark&) = delete;

    virtual float framesPerIteration() = 0;
    // Makes the engine ready and raises the process priority; log may be null.
    virtual void prepare(BenchmarkLogCallback log);
    // Undoes prepare.
    virtual void cleanup();
    virtual void runIteration() = 0;
    virtual int64_t warmUpIterations();
    virtual int64_t measuredIterations() = 0;
    // 0..1 within the running iteration.
    virtual float iterationProgress();
    virtual std::string resultText(float fps) = 0;

    // Times configuredResources; blocking. Nothing while a run is marked.
    void measure();
    // Times every useful combination and keeps the fastest; blocking.
    void detectBestCombination(BenchmarkLogCallback log);
    // Ends the running operation after the current iteration, without a result.
    void stop();
    // For a run started on another thread, called before that thread starts:
    // clears the stop request now instead of at the start of the run, so
    // that a stop arriving before the run begins still ends it.
    void clearStopBeforeStart();
    // 0..1 of the running operation; 0 while idle.
    float progress();

    // Number of trials of a search with the live device count.
    uint64_t combinationCount() const;
    std::string combinationText(const ProcessingResources& resources) const;

    void setResources(const ProcessingResources& resources);
    // Clamped to the largest temporal radius the engine takes (5).
    void setTemporalRadius(uint64_t radius);
    void setFrameSize(uint64_t width, uint64_t height);
    void setInterlaced(bool interlaced);

    void frameSize(uint64_t& width, uint64_t& height) const;
    uint64_t temporalRadius() const;
    bool interlaced() const;
    int32_t sampleType() const;
    ProcessingResources configuredResources() const;

    float resultFps() const { return resultFps_.load(); }
    bool gpuErrorOccurred() const { return gpuErrorOccurred_.load() != 0; }
    bool stopRequested() const { return stopRequested_.load() != 0; }
    // The last operation ended with a rate it measured: a measurement whose
    // every frame was filtered, or a search in which a combination was.
    bool hasResult() const { return hasResult_.load() != 0; }
    // Why the first frame of the last operation that was not filtered failed
    // (or why no frame could be made); empty when every frame was filtered.
    std::string failureReason() const;
    // The last operation's result: the measured rate (resultText), or
    // "none, " and why there is none.
    std::string outcomeText();
    int32_t runMode() const { return runMode_.load(); }
    ProcessingResources bestResources() const;

protected:
    const int colorModelIndex;
    FilterEngine engine;
    NoiseProfile profile;
    FilterSettings filterSettings;

    // The frame parameters; the subclass reads them during a run, when
    // nothing writes them.
    uint64_t temporalRadius_ = 0;
    int32_t sampleType_ = 0;
    uint64_t frameWidth_ = 0;
    uint64_t frameHeight_ = 0;
    uint8_t interlaced_ = 0;

    // runIteration reports what became of its frame; any frame not filtered
    // fails the iteration, and a measurement with a failed iteration has no rate.
    void noteFrameOutcome(FrameOutcome outcome);

private:
    enum class TrialOutcome { measured, stopped, gpuFailed, frameFailed };

    bool beginRun(RunMode mode);
    void endRun();
    bool hasFrameSize() const { return frameWidth_ != 0 && frameHeight_ != 0; }
    // The operation's frame without the run marks: prepare, the timing
    // loop(s), restoring the live resources and cleanup.
    TrialOutcome runMeasurement();
    void runSearch(BenchmarkLogCallback log);
    // The search's last line: the best combination, or why there is none.
    void logOutcome(BenchmarkLogCallback log, bool succeeded);
    // Times one combination: measuredIterations, the first warmUpIterations
    // untimed; best is the fastest rate seen.
    TrialOutcome timeIterations(float& best);
    // One runIteration; the reason its frame failed, empty when it was filtered.
    std::string checkedIteration();
    // prepare; false, with the failure recorded, when the test frames do not fit.
    bool prepared(BenchmarkLogCallback log);
    void recordFailure(const std::string& reason);
    void saveLiveResources();
    void restoreLiveResources();
    void setBestResources(const ProcessingResources& resources);
    void logText(BenchmarkLogCallback log, const std::string& text, bool newLine);

    mutable std::mutex parameterLock_;  // frame parameters, configured and best resources
    ProcessingResources savedResources_;
    ProcessingResources bestResources_;
    ProcessingResources configuredResources_;
    std::string failureReason_;
    // The failure of the running iteration; the benchmark's thread only.
    std::string iterationFailure_;

    std::atomic<uint8_t> stopRequested_{0};
    std::atomic<uint8_t> stopClearedBeforeStart_{0};
    std::atomic<uint8_t> gpuErrorOccurred_{0};
    std::atomic<uint8_t> hasResult_{0};
    std::atomic<int64_t> iterationsDone_{0};
    std::atomic<uint8_t> inIteration_{0};
    std::atomic<float> resultFps_{0.0f};
    std::atomic<int32_t> runMode_{rmIdle};
    // Trials of the running search, for progress.
    std::atomic<uint64_t> searchTrials_{0};
};

}  // namespace lumora
