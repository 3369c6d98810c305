// The frame entry and the per-frame driver of FilterEngine: validation,
// window order and field split, then per frame or field motion compensation,
// neighbour exclusion, the temporal pass, adaptive re-estimation of the noise
// level and the spatial pass.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/FilterEngine.h"
#include "engine/ProfileUsability.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/Hash.h"
#include "engine/image/Image.h"
#include "engine/scheduling/ImageFilterJobs.h"
#include "engine/scheduling/TileTree.h"
#include "engine/scheduling/UnexpectedExceptionLog.h"
#include "engine/spatial/DerivedFilterTables.h"
#include "engine/spatial/DirectionalLineFilter.h"
#include "engine/spatial/SpatialStage.h"
#include "engine/temporal/MotionCompensator.h"
#include "engine/temporal/NeighbourExclusion.h"
#include "engine/temporal/TemporalStage.h"
#include "gpu/PerformanceSettings.h"
#include "profiles/FrameNoiseAnalysis.h"

namespace lumora {

namespace {

constexpr const char* kIncorrectInputMessage =
    "Error: Incorrect Input Data. Frame is not filtered.";
constexpr uint64_t kWeightMapTag = 0x54574D31;  // "TWM1"
constexpr int64_t kMaxRadius = FilterEngine::kMaxNeighbours / 2;
constexpr int64_t kMaxWindow = 2 * kMaxRadius + 1;
// Frames a cut restarts the adaptive countdown from: the six frames from the
// cut on are all re-estimated.
constexpr int64_t kSceneChangeCountdown = -20;
constexpr int64_t kAdaptivePeriod = 5;
// Weights of a new measure and of the running adaptive factor.
constexpr float kAdaptiveNewWeight = 0.3f;
constexpr float kAdaptiveOldWeight = 0.7f;

bool gpuDevicesEnabled() {
    return livePerformanceSettings.enabledDeviceCount > 0;
}

bool holdsPixels(const Image* image) {
    return image != nullptr && image->allocated != 0 && image->planes[0] != nullptr;
}

bool matchesCurrent(const Image& frame, const Image& current) {
    return frame.width == current.width && frame.height == current.height &&
           frame.singleBuffer == current.singleBuffer && frame.sampleType == current.sampleType &&
           frame.frameStructure == current.frameStructure;
}

// Every frame of the window holds pixels of the current frame's kind.
bool windowIsConsistent(const Image* const* frames, int64_t count, const Image& current) {
    for (int64_t k = 0; k < count; ++k) {
        if (!holdsPixels(frames[k]) || !matchesCurrent(*frames[k], current)) return false;
    }
    return true;
}

// Time order (frames[radius] current) to window order: current, next 1,
// previous 1, next 2, previous 2, ...
void buildWindowOrder(const Image* const* frames, int64_t radius, const Image** window) {
    window[0] = frames[radius];
    for (int64_t i = 1; i <= radius; ++i) {
        window[2 * i - 1] = frames[radius + i];
        window[2 * i] = frames[radius - i];
    }
}

// The band peaks the temporal comparison divides by: all four levels of
// model channel 0, the level-3 low-pass of the other two.
bool temporalStatisticsUsable(const NoiseProfile& profile) {
    const PlaneStatistics* stats = &profile.analysis.planeStats[3];
    const auto usable = [](float v) { return usableBandStatistic(v); };
    for (int level = 0; level < 4; ++level) {
        if (!usable(stats[0][PlaneStatistics::bandPeakWord(level)])) return false;
    }
    return usable(stats[1][PlaneStatistics::bandPeakWord(3)]) &&
           usable(stats[2][PlaneStatistics::bandPeakWord(3)]);
}

uint8_t* planeAt(const Image& image, int p, int64_t byteOffset) {
    return static_cast<uint8_t*>(image.planes[p]) + byteOffset;
}

// Adds the wall-clock time of a scope to a stage total.
class StageClock {
public:
    explicit StageClock(double& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
    ~StageClock() {
        total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;

private:
    double& total_;
    std::chrono::steady_clock::time_point start_;
};

// Gives the whole operation back its progress span on every exit, so that
// later operations start from 0 again.
class ProgressScope {
public:
    explicit ProgressScope(FilterEngine& engine) : engine_(engine) {
        engine_.progressBase = 0.0f;
        engine_.progressScale = 1.0f;
        engine_.resetProgress();
    }
    ~ProgressScope() {
        engine_.progressBase = 0.0f;
        engine_.progressScale = 1.0f;
    }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    FilterEngine& engine_;
};

// filterFrame's answer: the frame came through as planned, filtered or
// copied by design (too small, an inconsistent window, no usable profile).
bool completedAsPlanned(FrameOutcome outcome) {
    switch (outcome) {
        case FrameOutcome::motionFailed:
        case FrameOutcome::stageFailed:
        case FrameOutcome::notRun:
        case FrameOutcome::aborted:
        case FrameOutcome::noOutput:
            return false;
        default:
            return true;
    }
}

// The current frame, as it came, into output; false when not even that
// could be made.
bool copiedThrough(const Image& current, Image& output) noexcept {
    try {
        Image::copyFrom(output, current);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool frameWindowIsConsistent(const Image* const* frames, int64_t radius) {
    const Image* current = frames[radius];
    return holdsPixels(current) && windowIsConsistent(frames, 2 * radius + 1, *current);
}

FrameExtent smallestFilteredFrame(FrameStructure structure) {
    const int64_t fields = structure == fsFieldsStacked ? 2 : 1;
    return {kMinimumFilterSize, fields * kMinimumFilterSize};
}

bool frameIsLargeEnoughToFilter(const Image& current) {
    const FrameExtent smallest = smallestFilteredFrame(current.frameStructure);
    return current.width >= smallest.width && current.height >= smallest.height;
}

bool FilterEngine::filterFrame(const Image* const* frames, Image& output) {
    abortFlag.store(0);
    stageTimes = FrameStageTimes();
    ProgressScope progressScope(*this);
    frameOutcome_ = frameOutcomeOf(frames, output);
    return completedAsPlanned(frameOutcome_);
}

FrameOutcome FilterEngine::frameOutcomeOf(const Image* const* frames, Image& output) {
    const int64_t radius = temporalSettings->temporalRadius;
    // Without a current frame there is nothing to copy through.
    if (frames == nullptr || radius < 0 || radius > kMaxRadius || !holdsPixels(frames[radius])) {
        logError(kIncorrectInputMessage);
        return FrameOutcome::noOutput;
    }
    FrameOutcome outcome;
    try {
        outcome = runFrame(frames, radius, output);
    } catch (...) {
        // An allocation failure or memory-stack overflow of the calling
        // thread fails the frame as a participant's fails its pass.
        logUnexpectedException("FilterEngine::filterFrame");
        outcome = FrameOutcome::stageFailed;
    }
    if (outcome != FrameOutcome::motionFailed && outcome != FrameOutcome::stageFailed) {
        return outcome;
    }
    // A frame is filtered whole or not at all: what a failed stage left half
    // done (some tiles, the first field) goes back to the frame as it came.
    return copiedThrough(*frames[radius], output) ? outcome : FrameOutcome::noOutput;
}

FrameOutcome FilterEngine::runFrame(const Image* const* frames, int64_t radius, Image& output) {
    // The calling thread takes part in every stage: its scratch too is set
    // aside before the work starts.
    prepareDirectionalLineScratch();
    const Image& current = *frames[radius];
    if (!frameIsLargeEnoughToFilter(current)) {
        Image::copyFrom(output, current);
        return FrameOutcome::tooSmall;
    }
    if (!frameWindowIsConsistent(frames, radius)) {
        logError(kIncorrectInputMessage);
        Image::copyFrom(output, current);
        return FrameOutcome::inconsistentWindow;
    }
    if (threadStacks == nullptr) threadStacks = new GrowingMemoryStack[kMaxThreads];

    const Image* window[kMaxWindow];
    buildWindowOrder(frames, radius, window);
    output.setPageLockedRequest(gpuDevicesEnabled() ? 1 : 0);
    Image::copyFrom(output, current);
    output.frameStructure = current.frameStructure;
    return current.frameStructure == fsFieldsStacked
               ? filterStackedFields(window, 2 * radius + 1, output)
               : runFramePasses(window, output, threadStacks);
}

FrameOutcome FilterEngine::passOutcome(bool completed) {
    if (pollAbort()) return FrameOutcome::aborted;
    return completed ? FrameOutcome::filtered : FrameOutcome::stageFailed;
}

FrameOutcome FilterEngine::filterStackedFields(const Image* const* window, int64_t count,
                                               Image& output) {
    const Image& current = *window[0];
    const int64_t fieldHeight = current.height / 2;
    Image fields[kMaxWindow];
    const Image* fieldWindow[kMaxWindow];
    Image outputField;
    for (int f = 0; f < 2; ++f) {
        const FrameStructure structure = f == 0 ? fsField1 : fsField2;
        const int64_t offset = f * current.bytesPerSample * current.width * fieldHeight;
        for (int64_t j = count - 1; j >= 0; --j) {
            const Image& frame = *window[j];
            fields[j].wrapPlanes(planeAt(frame, 0, offset), planeAt(frame, 1, offset),
                                 planeAt(frame, 2, offset), nullptr, current.width, fieldHeight,
                                 current.sampleType, current.singleBuffer != 0);
            fields[j].contentHash = frame.contentHash;
            fields[j].frameStructure = structure;
            fieldWindow[j] = &fields[j];
        }
        outputField.wrapPlanes(planeAt(output, 0, offset), planeAt(output, 1, offset),
                               planeAt(output, 2, offset), nullptr, current.width, fieldHeight,
                               output.sampleType, output.singleBuffer != 0);
        outputField.frameStructure = structure;
        // Each field fills half of the frame's progress.
        setProgressSpan(0.5f * float(f), 0.5f);
        const FrameOutcome outcome = runFramePasses(fieldWindow, outputField, threadStacks);
        if (outcome != FrameOutcome::filtered) return outcome;
    }
    return FrameOutcome::filtered;
}

void FilterEngine::preparePassObjects(int64_t width, int64_t height, int64_t radius,
                                      uint32_t signature, bool isField) {
    if (spatialTree == nullptr) {
        spatialTree = new DynamicTileTree;
        cachedWidth = 0;
    }
    if (temporalTree == nullptr) {
        temporalTree = new DynamicTileTree;
        cachedWidth = 0;
    }
    if (motionCompensator.load() == nullptr) motionCompensator.store(new MotionCompensator);
    motionCompensator.load()->setTerminateNotifier(terminateNotifier);
    motionCompensator.load()->useWorkers(&passWorkers());

    if (width == cachedWidth && height == cachedHeight && signature == settingsSignature) return;
    spatialTree->configure(width, height, kSpatialTileSize, kSpatialTileSize,
                           spatialTileBorder(*filterSettings), 0, 0, width, height, isField);
    temporalTree->configure(width, height, kTemporalTileSize, kTemporalTileSize,
                            kTemporalTileBorder, 0, 0, width, height, isField);
    for (int64_t j = 0; j < 2 * radius; ++j) {
        if (compensatedNeighbours[j] == nullptr) compensatedNeighbours[j] = new Image;
    }
    if (radius != 0 && temporalResult == nullptr) temporalResult = new Image;
    cachedWidth = width;
    cachedHeight = height;
    adaptiveCountdown = 1;
}

FrameOutcome FilterEngine::runFramePasses(const Image* const* window, Image& output,
                                          GrowingMemoryStack* stacks) {
    const Image& current = *window[0];
    const int64_t radius = std::clamp<int64_t>(temporalSettings->temporalRadius, 0, kMaxRadius);
    const float spanStart = progressBase;
    const float spanLength = progressScale;

    const uint32_t signature = currentProfile->checksum + 1u +
                               hashBytes(filterSettings, sizeof(FilterSettings)) +
                               hashBytes(temporalSettings, sizeof(TemporalSettings));
    if (signature != settingsSignature) {
        for (float& factor : adaptiveFactors) factor = 1.0f;
        buildNoiseTables(1.0f, 1.0f, 1.0f);
        deriveParameters(temporalWeightForRadius(radius));
    }
    // A damaged profile is handled as none: the output keeps the unfiltered copy.
    if (!profileCanFilter()) return FrameOutcome::profileUnusable;
    if (radius > 0 && !temporalStatisticsUsable(*currentProfile)) {
        return FrameOutcome::temporalStatisticsUnusable;
    }
    preparePassObjects(current.width, current.height, radius, signature,
                       current.frameStructure != fsFrame);

    bool sceneChange = false;
    if (pollAbort()) return FrameOutcome::aborted;
    MemoryStackFrame weightMapFrame(&stacks[0]);
    float* weightMap = nullptr;
    const Image* spatialSource = &current;
    if (radius >= 1) {
        const int64_t mapBytes = current.width * current.height * int64_t(sizeof(float));
        if (gpuDevicesEnabled()) {
            weightMap = static_cast<float*>(weightMapFrame.pushPageLocked(mapBytes, kWeightMapTag));
        } else {
            weightMapFrame.push(kWeightMapTag, {{weightMap, mapBytes}});
        }
        const FrameOutcome temporal =
            runTemporalSteps(window, radius, weightMap, stacks, sceneChange);
        if (temporal != FrameOutcome::filtered) return temporal;
        spatialSource = temporalResult;
    }

    if (sceneChange) adaptiveCountdown = kSceneChangeCountdown;
    float analysisShare = 0.0f;
    if (temporalSettings->adaptiveMode != 0 && current.frameStructure != fsField2) {
        const Image* secondFrame = radius > 0 ? compensatedNeighbours[0] : nullptr;
        analysisShare = reestimateNoiseLevel(current, secondFrame, spanStart, spanLength, stacks);
    }
    if (pollAbort()) return FrameOutcome::aborted;

    setProgressSpan(spanStart + analysisShare, spanLength - analysisShare);
    SpatialPassArguments arguments;
    arguments.source = spatialSource;
    arguments.destination = &output;
    arguments.temporalWeightMap = weightMap;
    bool result;
    {
        StageClock clock(stageTimes.spatial);
        result = runSpatialPass(*this, arguments, *spatialTree, stacks);
    }
    settingsSignature = signature;
    return passOutcome(result);
}

FrameOutcome FilterEngine::runTemporalSteps(const Image* const* window, int64_t radius,
                                            float* weightMap, GrowingMemoryStack* stacks,
                                            bool& sceneChange) {
    const Image& current = *window[0];
    const int64_t n = 2 * radius;
    MotionMeasures measures[kMaxNeighbours];
    MotionCompensator& compensator = *motionCompensator.load();
    bool compensated;
    {
        StageClock clock(stageTimes.motion);
        compensated = compensator.compensate(window + 1, compensatedNeighbours, &current,
                                             current.frameStructure, n, measures, stacks);
    }
    if (compensator.gpuFailed()) gpuFailed.store(1);
    if (pollAbort()) return FrameOutcome::aborted;
    // Not stopped, so the motion work failed (the compensator has logged why).
    if (!compensated) return FrameOutcome::motionFailed;

    uint32_t hashes[kMaxNeighbours];
    for (int64_t j = 0; j < n; ++j) hashes[j] = window[j + 1]->contentHash;
    excludeNeighbours(current.contentHash, hashes, n, measures, excludedNeighbours);
    sceneChange = detectSceneChange(measures);

    temporalResult->setPageLockedRequest(gpuDevicesEnabled() ? 1 : 0);
    temporalResult->create(current.width, current.height,
                           current.sampleType == stUInt8 ? stUInt8 : stFloat,
                           current.singleBuffer != 0, false, false);
    TemporalPassArguments arguments;
    arguments.source = &current;
    arguments.destination = temporalResult;
    arguments.temporalWeightMap = weightMap;
    bool result;
    {
        StageClock clock(stageTimes.temporal);
        result = runTemporalPass(*this, arguments, *temporalTree, stacks);
    }
    return passOutcome(result);
}

float FilterEngine::reestimateNoiseLevel(const Image& current, const Image* secondFrame,
                                         float spanStart, float spanLength,
                                         GrowingMemoryStack* stacks) {
    --adaptiveCountdown;
    if (adaptiveCountdown > 0) return 0.0f;

    // The analysis resets and fills progress itself: give it its share of
    // this frame's span by the work estimates.
    const float analysisCost = float(estimateAnalysisCost(current));
    const float filterCost = float(estimateFilterCost(current));
    const float share = spanLength * analysisCost / (analysisCost + filterCost);
    setProgressSpan(spanStart, share);
    float measures[kModelChannels] = {-1.0f, -1.0f, -1.0f};
    bool ok;
    {
        StageClock clock(stageTimes.adaptive);
        // In adaptive mode the analysis leaves the abort flag as the frame's
        // entry set it, so an abort requested since then ends the frame.
        ok = !pollAbort() && analyzeFrameNoise(*this, current, amAdaptive, secondFrame,
                                               &measures[0], &measures[1], &measures[2], stacks);
    }
    if (ok) {
        int64_t misses = 0;
        for (int c = 0; c < kModelChannels; ++c) {
            if (measures[c] >= 0.0f) {
                adaptiveFactors[c] =
                    kAdaptiveNewWeight * measures[c] + kAdaptiveOldWeight * adaptiveFactors[c];
            } else {
                ++misses;
            }
        }
        // Every channel without a measure brings the next analysis forward.
        adaptiveCountdown -= misses;
        buildNoiseTables(adaptiveFactors[0], adaptiveFactors[1], adaptiveFactors[2]);
    }
    if (adaptiveCountdown <= 0) adaptiveCountdown += kAdaptivePeriod;
    return share;
}

}  // namespace lumora
