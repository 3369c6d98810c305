// The best-combination search of Benchmark: every useful combination of CPU
// worker threads and GPU devices is timed like a measurement, one after
// another, and the fastest is kept; every trial and the outcome are logged.

#include "engine/foundation/ProcessorDetection.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkGpu.h"
#include "ui/preferences/BenchmarkTexts.h"
#include "ui/preferences/CombinationOrder.h"

namespace lumora {

namespace {

std::string deviceList(const PerformanceSettings& performance) {
    std::string list;
    for (int d = 0; d < performance.deviceCount && d < PerformanceSettings::kMaxDevices; ++d) {
        if (performance.deviceEnabled[d] == 0) continue;
        if (!list.empty()) list += ", ";
        list += gpuDeviceDisplayName(d);
    }
    return list;
}

}  // namespace

uint64_t Benchmark::combinationCount() const {
    return lumora::combinationCount(benchmarkCoreLimit, livePerformanceSettings.deviceCount);
}

std::string Benchmark::combinationText(const ProcessingResources& resources) const {
    const std::string cores = countText(resources.cpuThreads, "core");
    if (resources.performance.deviceCount == 0) return cores;
    switch (resources.kind) {
        case ckGpuOnly:
            return "GPU only (" + deviceList(resources.performance) + ")";
        case ckCpuAndGpu:
            return "CPU (" + cores + ") and GPU (" + deviceList(resources.performance) + ")";
        default:
            return "CPU only (" + cores + ")";
    }
}

void Benchmark::detectBestCombination(BenchmarkLogCallback log) {
    if (!beginRun(rmSearch)) return;
    resultFps_ = 0.0f;
    if (!hasFrameSize()) {
        logText(log, "No test frame size is set: there is nothing to measure", true);
        stopRequested_ = 1;
    }
    if (stopRequested_ != 0) {
        endRun();
        return;
    }
    runSearch(log);
    endRun();
}

void Benchmark::runSearch(BenchmarkLogCallback log) {
    const uint64_t coreLimit = benchmarkCoreLimit;
    ProcessingResources combination = firstCombination(configuredResources_.performance);
    const uint64_t trials =
        lumora::combinationCount(coreLimit, combination.performance.deviceCount);
    searchTrials_ = trials;
    saveLiveResources();
    bool succeeded = false;
    if (prepared(log)) {
        logText(log, "", true);
        for (uint64_t k = 1; k <= trials; ++k) {
            cpuThreadCount = int64_t(combination.cpuThreads);
            if (gpuDeviceManagerRunning() && !applyGpuSettings(combination.performance)) {
                logText(log, "Could not change parameters - filtration is in progress", true);
                stopRequested_ = 1;
                break;
            }
            logText(log, combinationText(combination) + ": ", false);
            float best = 0.0f;
            const TrialOutcome outcome = timeIterations(best);
            if (outcome == TrialOutcome::stopped) {
                logText(log, "terminated", true);
                break;
            }
            if (outcome == TrialOutcome::gpuFailed) {
                logText(log, "error", true);
            } else if (outcome == TrialOutcome::frameFailed) {
                // Never a candidate: its rates timed frames that were not filtered.
                logText(log, failedTrialText(iterationFailure_), true);
            } else {
                logText(log, resultText(best), true);
                succeeded = true;
                // Strictly faster only: of equal rates the earliest trial stays.
                if (best > resultFps_) {
                    resultFps_ = best;
                    setBestResources(combination);
                }
            }
            advanceCombination(combination, coreLimit);
        }
    }
    inIteration_ = 0;
    restoreLiveResources();
    cleanup();
    logText(log, "", true);
    logOutcome(log, succeeded);
}

void Benchmark::logOutcome(BenchmarkLogCallback log, bool succeeded) {
    if (stopRequested_ != 0) {
        logText(log, "Detection of best combination terminated", true);
    } else if (succeeded) {
        hasResult_ = 1;
        logText(log, "Best combination: " + combinationText(bestResources()), true);
    } else if (const std::string reason = failureReason(); !reason.empty()) {
        logText(log, noBestCombinationText(reason), true);
    } else {
        logText(log, "Could not detect best combination because of GPU errors", true);
        gpuErrorOccurred_ = 1;
    }
}

}  // namespace lumora
