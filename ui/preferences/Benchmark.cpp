/*
 * Times repeated filter iterations under chosen thread and GPU settings and keeps the best rate.
 * measure() claims the run with beginRun, runMeasurement swaps in the configured resources,
 * timeIterations does the timing, and the live settings are restored before endRun makes the
 * object idle again. Resources, radius, frame size and interlacing can be set only while idle, so
 * they hold still during a run. Stopping is cooperative: stop() sets a flag and asks the engine to
 * abort, and the timing loop returns at its next check. Frame failures travel from
 * noteFrameOutcome through checkedIteration to failureReason_.
 */
#include "ui/preferences/Benchmark.h"

#include <algorithm>
#include <new>
#include <string>

#include "engine/ChannelFilterParameters.h"
#include "engine/foundation/ProcessPriority.h"
#include "engine/foundation/ProcessorDetection.h"
#include "ui/preferences/BenchmarkGpu.h"
#include "ui/preferences/BenchmarkTexts.h"
#include "ui/preferences/BenchmarkTiming.h"

namespace lumora {

BenchmarkFrameDefaults benchmarkFrameDefaults;
bool benchmarkFrameDefaultsTaken = false;
std::atomic<uint64_t> benchmarkCoreLimit{1};

namespace {

constexpr uint64_t kMaxCoreLimit = FilterEngine::kMaxThreads;
constexpr uint64_t kMaxTemporalRadius = 5;

int64_t clampedThreadCount(uint64_t threads) {
    return int64_t(std::clamp<uint64_t>(threads, 1, FilterEngine::kMaxThreads));
}

}  // namespace

Benchmark::Benchmark(int colorModelIndex, uint64_t coreLimit)
    : colorModelIndex(std::clamp(colorModelIndex, int(cmRgb), int(cmLumaMean))) {
    savedResources_ = ProcessingResources::current();
    bestResources_ = savedResources_;
    configuredResources_ = savedResources_;
    benchmarkCoreLimit = std::clamp<uint64_t>(coreLimit, 1, kMaxCoreLimit);
    // Stored defaults are brought into range here, so a radius of 9 becomes 5; the frame size is
    // taken as it is, and measure() checks hasFrameSize before it runs.
    temporalRadius_ = std::min(benchmarkFrameDefaults.temporalRadius, kMaxTemporalRadius);
    sampleType_ = std::clamp(benchmarkFrameDefaults.sampleType, int32_t(stUInt8), int32_t(stFloat));
    frameWidth_ = benchmarkFrameDefaults.width;
    frameHeight_ = benchmarkFrameDefaults.height;
    interlaced_ = benchmarkFrameDefaults.interlaced != 0 ? 1 : 0;
    // this-> picks the member, already clamped; the plain name is the constructor's raw parameter
    // and could index outside the table.
    filterSettings = defaultFilterSettings[this->colorModelIndex];
}

Benchmark::~Benchmark() {
    std::lock_guard<std::mutex> guard(parameterLock_);
    // The next Benchmark starts with these values, as its constructor reads them.
    benchmarkFrameDefaults.temporalRadius = temporalRadius_;
    benchmarkFrameDefaults.sampleType = sampleType_;
    benchmarkFrameDefaults.width = frameWidth_;
    benchmarkFrameDefaults.height = frameHeight_;
    benchmarkFrameDefaults.interlaced = interlaced_;
}

// ---- Virtual operations ----

void Benchmark::prepare(BenchmarkLogCallback) {
    profile.analysis.colourModel = colorModelIndex;
    filterSettings = defaultFilterSettings[colorModelIndex];
    engine.setNoiseProfile(&profile);
    engine.setBaseParameters(&baseFilterParameters);
    engine.setFilterSettings(&filterSettings);
    raiseProcessPriority();
}

// Runs after a failed prepare too, so the priority may not have been raised by then.
void Benchmark::cleanup() {
    restoreProcessPriority();
}

// The first iterations, as many as this, are run but not rated. They are part of
// measuredIterations, so 4 iterations give 3 rates.
int64_t Benchmark::warmUpIterations() {
    return 1;
}

float Benchmark::iterationProgress() {
    return engine.progress();
}

// ---- Parameters ----

void Benchmark::setResources(const ProcessingResources& resources) {
    std::lock_guard<std::mutex> guard(parameterLock_);
    if (runMode_ == rmIdle) configuredResources_ = resources;
}

void Benchmark::setTemporalRadius(uint64_t radius) {
    std::lock_guard<std::mutex> guard(parameterLock_);
    if (runMode_ == rmIdle) temporalRadius_ = std::min(radius, kMaxTemporalRadius);
}

void Benchmark::setFrameSize(uint64_t width, uint64_t height) {
    std::lock_guard<std::mutex> guard(parameterLock_);
    if (runMode_ != rmIdle) return;
    frameWidth_ = width;
    frameHeight_ = height;
}

void Benchmark::setInterlaced(bool interlaced) {
    std::lock_guard<std::mutex> guard(parameterLock_);
    if (runMode_ == rmIdle) interlaced_ = interlaced ? 1 : 0;
}

void Benchmark::frameSize(uint64_t& width, uint64_t& height) const {
    std::lock_guard<std::mutex> guard(parameterLock_);
    width = frameWidth_;
    height = frameHeight_;
}

uint64_t Benchmark::temporalRadius() const {
    std::lock_guard<std::mutex> guard(parameterLock_);
    return temporalRadius_;
}

bool Benchmark::interlaced() const {
    std::lock_guard<std::mutex> guard(parameterLock_);
    return interlaced_ != 0;
}

int32_t Benchmark::sampleType() const {
    std::lock_guard<std::mutex> guard(parameterLock_);
    return sampleType_;
}

ProcessingResources Benchmark::configuredResources() const {
    std::lock_guard<std::mutex> guard(parameterLock_);
    return configuredResources_;
}

std::string Benchmark::failureReason() const {
    std::lock_guard<std::mutex> guard(parameterLock_);
    return failureReason_;
}

std::string Benchmark::outcomeText() {
    if (hasResult()) return resultText(resultFps());
    if (gpuErrorOccurred()) return noRateText("GPU error occurred");
    const std::string reason = failureReason();
    return noRateText(reason.empty() ? "the benchmark was stopped" : reason);
}

void Benchmark::recordFailure(const std::string& reason) {
    std::lock_guard<std::mutex> guard(parameterLock_);
    // The first reason of a run stays until beginRun clears it.
    if (failureReason_.empty()) failureReason_ = reason;
}

void Benchmark::noteFrameOutcome(FrameOutcome outcome) {
    if (outcome != FrameOutcome::filtered && iterationFailure_.empty()) {
        iterationFailure_ = frameFailureText(outcome);
    }
}

ProcessingResources Benchmark::bestResources() const {
    std::lock_guard<std::mutex> guard(parameterLock_);
    return bestResources_;
}

void Benchmark::setBestResources(const ProcessingResources& resources) {
    std::lock_guard<std::mutex> guard(parameterLock_);
    bestResources_ = resources;
}

// ---- Runs ----

bool Benchmark::beginRun(RunMode mode) {
    std::lock_guard<std::mutex> guard(parameterLock_);
    // Checked and set under one lock, so of two callers one gets the run.
    if (runMode_ != rmIdle) return false;
    runMode_ = mode;
    iterationsDone_ = 0;
    // If clearStopBeforeStart was called, the flag is already cleared and a stop set since then
    // must survive; otherwise a flag left from an earlier run is cleared here. exchange uses the
    // marker up for this one run.
    if (stopClearedBeforeStart_.exchange(0) == 0) stopRequested_ = 0;
    gpuErrorOccurred_ = 0;
    hasResult_ = 0;
    failureReason_.clear();
    return true;
}

void Benchmark::clearStopBeforeStart() {
    std::lock_guard<std::mutex> guard(parameterLock_);
    if (runMode_ != rmIdle) return;  // the running operation keeps its stop
    stopRequested_ = 0;
    stopClearedBeforeStart_ = 1;
}

void Benchmark::endRun() {
    inIteration_ = 0;
    runMode_ = rmIdle;
}

void Benchmark::stop() {
    // The flag comes first: an iteration cut short by the abort must find it set, or its
    // unfinished frame could count as a failure.
    stopRequested_ = 1;
    engine.requestAbort();
}

float Benchmark::progress() {
    const int32_t mode = runMode_;
    if (mode == rmIdle) return 0.0f;
    double done = double(iterationsDone_.load());
    if (inIteration_ != 0) done += iterationProgress();
    // With 4 iterations, one done and the next half done, a measurement is at 1.5 / 4 = 0.375; a
    // search of 10 trials is at 1.5 / 40 = 0.0375.
    double total = double(measuredIterations());
    if (mode == rmSearch) total *= double(searchTrials_.load());
    if (total <= 0.0) return 0.0f;
    return float(std::min(1.0, done / total));
}

void Benchmark::saveLiveResources() {
    const int64_t threads = cpuThreadCount;
    savedResources_.cpuThreads = uint64_t(threads);
    savedResources_.performance = livePerformanceSettings;
}

void Benchmark::restoreLiveResources() {
    cpuThreadCount = int64_t(savedResources_.cpuThreads);
    if (gpuDeviceManagerRunning()) applyGpuSettings(savedResources_.performance);
}

Benchmark::TrialOutcome Benchmark::timeIterations(float& best) {
    const int64_t n = measuredIterations();
    const int64_t w = warmUpIterations();
    best = 0.0f;
    for (int64_t j = 0; j < n; ++j) {
        // A stop that came while the run was being prepared ends it before an iteration.
        if (stopRequested_ != 0) return TrialOutcome::stopped;
        int64_t stamp = 0;
        benchmarkCounter(stamp);
        engine.resetProgress();
        engine.clearGpuFailure();
        const std::string failure = checkedIteration();
        // Taken straight after the iteration so that the checks below are not timed.
        const float rate = j >= w ? benchmarkIterationRate(stamp, framesPerIteration()) : 0.0f;
        // Tested before the failures, since an abort may itself leave a frame unfiltered.
        if (stopRequested_ != 0) return TrialOutcome::stopped;
        if (!failure.empty()) {
            // A frame that was not filtered makes every rate of the trial meaningless.
            iterationsDone_ += n - j;
            recordFailure(failure);
            return TrialOutcome::frameFailed;
        }
        if (engine.gpuFailed.load() != 0) {
            iterationsDone_ += n - j;
            return TrialOutcome::gpuFailed;
        }
        iterationsDone_ += 1;
        // The result is the fastest iteration, not an average.
        if (rate > best) best = rate;
    }
    return TrialOutcome::measured;
}

std::string Benchmark::checkedIteration() {
    iterationFailure_.clear();
    inIteration_ = 1;
    try {
        runIteration();
    } catch (const std::bad_alloc&) {
        if (iterationFailure_.empty()) iterationFailure_ = kOutOfMemoryText;
    }
    inIteration_ = 0;
    return iterationFailure_;
}

bool Benchmark::prepared(BenchmarkLogCallback log) {
    try {
        prepare(log);
        return true;
    } catch (const std::bad_alloc&) {
        recordFailure(kTestFramesTooLargeText);
        return false;
    }
}

Benchmark::TrialOutcome Benchmark::runMeasurement() {
    saveLiveResources();
    // Stands for a failed prepare, whose reason prepared() has recorded.
    TrialOutcome outcome = TrialOutcome::frameFailed;
    float best = 0.0f;
    if (prepared(nullptr)) {
        // Read without the lock: setResources changes nothing while a run is on.
        cpuThreadCount = clampedThreadCount(configuredResources_.cpuThreads);
        if (gpuDeviceManagerRunning()) applyGpuSettings(configuredResources_.performance);
        outcome = timeIterations(best);
    }
    inIteration_ = 0;
    // Reached whether or not a rate was measured, so the live thread count and GPU settings do not
    // keep the trial's values.
    restoreLiveResources();
    cleanup();
    if (outcome == TrialOutcome::measured) {
        // Stored before hasResult_, which outcomeText tests before it reads the rate.
        resultFps_ = best;
        hasResult_ = 1;
    }
    return outcome;
}

void Benchmark::measure() {
    // Leaves without endRun, which would end the run that is already going.
    if (!beginRun(rmMeasure)) return;
    resultFps_ = 0.0f;
    if (!hasFrameSize()) {
        // Nothing to measure: no result, as after a stop.
        stopRequested_ = 1;
    }
    // Also ends a run whose stop arrived between clearStopBeforeStart and beginRun.
    if (stopRequested_ != 0) {
        endRun();
        return;
    }
    const TrialOutcome outcome = runMeasurement();
    if (outcome == TrialOutcome::gpuFailed) gpuErrorOccurred_ = 1;
    endRun();
}

void Benchmark::logText(BenchmarkLogCallback log, const std::string& text, bool newLine) {
    if (log != nullptr) log(this, text, newLine);
}

}  // namespace lumora
