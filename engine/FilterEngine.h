#pragma once

#include <atomic>
#include <cstdint>

#include "engine/ChannelFilterParameters.h"
#include "engine/FilterRecords.h"
#include "engine/FilterSettings.h"
#include "engine/FrameOutcome.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/SampleType.h"

namespace lumora {

class DynamicTileTree;
class FilterJobThread;
class GrowingMemoryStack;
struct GpuBufferView;
class Image;
class MotionCompensator;
class TileTree;
class WorkerPool;

// Wall-clock seconds the last filterFrame spent in each stage, summed over
// both fields of interlaced material; read by the benchmark.
struct FrameStageTimes {
    double motion = 0.0;
    double temporal = 0.0;
    double adaptive = 0.0;
    double spatial = 0.0;
};

// One instance of the noise filter. The owner lends it the profile, the
// constant base parameters, the filter settings and (for video) the temporal
// settings as pointers; everything it needs across frames it owns. One thread
// calls the public operations at a time; during a pass the engine's worker
// threads share it, touching only the atomic progress and flags, the tree
// (under its lock) and their own disjoint output rectangles.
//
// The fields are public because the stages, the worker threads and the
// drivers that make up the engine live in separate files.
class FilterEngine {
public:
    static constexpr int kMaxThreads = 32;
    static constexpr int kMaxWorkerThreads = kMaxThreads - 1;
    static constexpr int kMaxNeighbours = 10;
    static constexpr int kModelChannels = 3;
    static constexpr int kBands = 4;
    static constexpr int kBrightnessEntries = 257;

    FilterEngine();
    ~FilterEngine();
    FilterEngine(const FilterEngine&) = delete;
    FilterEngine& operator=(const FilterEngine&) = delete;

    // The setters only store the pointer; the next operation notices changes.
    void setNoiseProfile(NoiseProfile* profile) { currentProfile = profile; }
    void setBaseParameters(const BaseFilterParameters* parameters) { baseParameters = parameters; }
    void setFilterSettings(const FilterSettings* settings) { filterSettings = settings; }
    void setTemporalSettings(const TemporalSettings* settings) { temporalSettings = settings; }

    void backupProfile();
    void restoreProfile();

    // ---- Abort and progress ----

    // Latches the abort flag when the notifier reports termination; returns it.
    bool pollAbort();
    // pollAbort for the stages: throws ProcessingError peAborted when set.
    void throwIfAborted();
    // May be called from another thread while an operation runs.
    void requestAbort();
    // Back to the start of the running stage's share (0 outside a frame).
    void resetProgress() { progressValue.store(progressBase, std::memory_order_relaxed); }
    float progress() const { return progressValue.load(std::memory_order_relaxed); }
    // Adds a finished tile's share of its stage, scaled to the stage's share
    // of the operation; safe from any participant thread.
    void addProgress(float share);
    // The next stage fills progress from start to start + length. Called
    // between passes only, while no participant runs.
    void setProgressSpan(float start, float length);
    void clearGpuFailure();

    // ---- Work estimates for the progress display, in units of 1024 samples ----

    // The engine's own settings when settings is null.
    int64_t estimateFilterCost(const Image& image, const FilterSettings* settings = nullptr) const;
    int64_t estimateAnalysisCost(const Image& image) const;
    int64_t estimateAreaSearchCost(const Image& image) const;
    int64_t estimateProfileBuildCost(const Image& image) const;

    // ---- Derived tables ----

    // noiseTables from the profile's level tables, scaled by the channel factors.
    void buildNoiseTables(float factor0, float factor1, float factor2);
    // channelParameters from the base block, the settings and the profile's
    // colour model, with the given expected remaining noise of the temporal pass.
    void deriveParameters(float temporalWeight);
    // After deriveParameters: true when every noise statistic the spatial
    // filter divides by is a positive finite number. A crafted or damaged profile that fails this
    // is handled as no profile at all: frames pass through unfiltered.
    bool profileCanFilter() const;

    // ---- Stages ----

    // Per-pixel noise level pyramids of the model channels from RGB planes of
    // width x height (both at least 2^levelCount). Absent outputs are skipped;
    // temporalNoiseFactor may be absent.
    void computeNoiseMaps(const float* r, const float* g, const float* b, int64_t width,
                          int64_t height, const float* temporalNoiseFactor, float* out0,
                          float* out1, float* out2, int64_t firstBand, int64_t levelCount,
                          GrowingMemoryStack* stack) const;
    // The GPU twin on float device planes of the calling thread's GPU slot,
    // with device scratch from slotStack. Reads the noise tables as constant
    // tables 0..2 (uploadNoiseTablesGpu). Queues its work without waiting;
    // throws GPUError when a launch fails.
    void computeNoiseMapsGpu(const GpuBufferView& r, const GpuBufferView& g, const GpuBufferView& b,
                             int64_t width, int64_t height,
                             const GpuBufferView* temporalNoiseFactor, const GpuBufferView* out0,
                             const GpuBufferView* out1, const GpuBufferView* out2,
                             int64_t firstBand, int64_t levelCount,
                             GrowingMemoryStack* slotStack) const;

    // CPU spatial stage: takes leaves of tree until none is left and writes
    // their cores of source, filtered, into destination (and the optional band
    // images). Throws ProcessingError peAborted when the engine is aborted.
    void runSpatialStage(const Image* source, Image* destination, const float* temporalWeightMap,
                         Image* bandImage1, Image* bandImage2, Image* bandImage3, TileTree* tree,
                         GrowingMemoryStack* stack);
    // GPU spatial stage, on the calling thread's GPU slot with its device
    // memory stack slotStack: takes tile groups as large as the slot's memory
    // allows until none fits. A failing group goes back to the tree before
    // the exception (GPUError or any other) leaves; ProcessingError peAborted
    // on abort.
    void runSpatialStageGpu(const Image* source, Image* destination, const float* temporalWeightMap,
                            Image* bandImage1, Image* bandImage2, Image* bandImage3, TileTree* tree,
                            GrowingMemoryStack* hostStack, GrowingMemoryStack* slotStack);

    // CPU temporal stage: takes leaves of tree until none is left and writes
    // their cores of source averaged with the usable compensated neighbours
    // into destination, and the summed weights into temporalWeightMap.
    // Throws ProcessingError peAborted when the engine is aborted.
    void runTemporalStage(const Image* source, Image* destination, float* temporalWeightMap,
                          TileTree* tree, GrowingMemoryStack* stack);

    // GPU twin of runTemporalStage on the calling thread's GPU slot: takes
    // tile groups sized to the device budget until none is left, slotStack
    // giving the device memory. On any exception the group it held is back
    // in the tree; a device failure throws GPUError.
    void runTemporalStageGpu(const Image* source, Image* destination, float* temporalWeightMap,
                             TileTree* tree, GrowingMemoryStack* hostStack,
                             GrowingMemoryStack* slotStack);

    // ---- Video frames ----

    // Filters the current frame frames[R] of the window frames[0 .. 2R] (time
    // order, R = the temporal radius) into output, and records what became of
    // it (frameOutcome). A frame is filtered whole or passed through whole:
    // when a stage fails (motion compensation, a pass, an allocation or a
    // memory-stack overflow on any thread), output goes back to the current
    // frame as it came, also when some tiles or the first field were done.
    // Only an abort leaves a partly filtered output. True when the frame was
    // filtered or only copied by design (too small, an inconsistent window,
    // no usable profile or temporal statistics); false when a stage failed or
    // the frame was aborted, and without touching output when there is no
    // current frame to copy.
    bool filterFrame(const Image* const* frames, Image& output);
    // The outcome of the last filterFrame: the one answer its callers act on.
    FrameOutcome frameOutcome() const { return frameOutcome_; }

    // The driver of one frame or field: window in window order (current,
    // next 1, previous 1, next 2, ...), output already holding a copy of the
    // current frame, stacks the engine's 32 memory stacks. Filtered when both
    // passes completed; else why not (output may then be partly filtered).
    FrameOutcome runFramePasses(const Image* const* window, Image& output,
                                GrowingMemoryStack* stacks);

    // ---- Single-image operations ----

    // Filters source into destination of the given sample type. True on
    // success and when the image was only copied (too small, or no usable
    // profile); false when aborted or when a participant failed.
    bool filterImage(const Image& source, Image& destination, SampleType type);
    // As filterImage, and each given band image receives the bands 0..2 of one
    // model channel (all mid grey when the profile cannot filter). False
    // without writing anything for images under 40 pixels.
    bool filterImageWithExtras(const Image& source, Image& destination, SampleType type,
                               Image* bandImage1, Image* bandImage2, Image* bandImage3);

    // The threads that the engine's passes borrow (spatial, temporal, frame
    // analysis), made on first use and kept for the engine's life.
    WorkerPool& passWorkers();
    // Operating-system threads made so far by the engine's passes and its
    // motion stage.
    int64_t threadsCreated() const;

    // ---- State ----

    std::atomic<float> progressValue{0.0f};  // 0..1 of the running operation
    // The running stage's share of the operation: progressValue runs from
    // progressBase to progressBase + progressScale while the stage adds 0..1.
    float progressBase = 0.0f;
    float progressScale = 1.0f;
    std::atomic<uint8_t> abortFlag{0};               // latched; only the operation entries clear it
    TerminateNotifier* terminateNotifier = nullptr;  // borrowed, may be null
    // Threads of a pass run without the engine's pool; valid only during it.
    FilterJobThread* jobThreads[kMaxWorkerThreads] = {};
    WorkerPool* passPool = nullptr;                                 // owned, made by passWorkers()
    float noiseTables[kModelChannels][kBands][kBrightnessEntries];  // variances by brightness
    ChannelFilterParameters channelParameters[kModelChannels];
    NoiseProfile* currentProfile = nullptr;                // borrowed
    NoiseProfile workingProfile;                           // backup / restore copy
    const BaseFilterParameters* baseParameters = nullptr;  // borrowed
    const FilterSettings* filterSettings = nullptr;        // borrowed
    const TemporalSettings* temporalSettings = nullptr;    // borrowed; video only
    // Owned, made by the first frame; atomic because requestAbort reaches it
    // from another thread.
    std::atomic<MotionCompensator*> motionCompensator{nullptr};
    DynamicTileTree* temporalTree = nullptr;  // owned, made by the frame driver
    DynamicTileTree* spatialTree = nullptr;   // owned, made by the frame driver
    float adaptiveFactors[kModelChannels];
    // Owned new[] array of kMaxThreads stacks, made by the first frame.
    GrowingMemoryStack* threadStacks = nullptr;
    Image* compensatedNeighbours[kMaxNeighbours] = {};  // owned
    uint8_t excludedNeighbours[kMaxNeighbours] = {};
    Image* temporalResult = nullptr;  // owned
    int64_t cachedWidth = 0;
    int64_t cachedHeight = 0;
    int64_t adaptiveCountdown = 1;
    uint32_t settingsSignature = 0;
    std::atomic<uint8_t> gpuFailed{0};  // 1 after any GPU failure that fell back to the CPU
    FrameStageTimes stageTimes;         // of the last frame

private:
    FrameOutcome frameOutcomeOf(const Image* const* frames, Image& output);
    FrameOutcome runFrame(const Image* const* frames, int64_t radius, Image& output);
    FrameOutcome filterStackedFields(const Image* const* window, int64_t count, Image& output);
    // A pass's outcome: an abort wins over its result.
    FrameOutcome passOutcome(bool completed);
    void preparePassObjects(int64_t width, int64_t height, int64_t radius, uint32_t signature,
                            bool isField);
    FrameOutcome runTemporalSteps(const Image* const* window, int64_t radius, float* weightMap,
                                  GrowingMemoryStack* stacks, bool& sceneChange);
    // Returns the share of the frame's progress span the analysis took (0
    // when it did not run).
    float reestimateNoiseLevel(const Image& current, const Image* secondFrame, float spanStart,
                               float spanLength, GrowingMemoryStack* stacks);

    FrameOutcome frameOutcome_ = FrameOutcome::noOutput;  // of the last filterFrame
};

// True when the window frames[0 .. 2 radius] can be filtered as a whole:
// the current frame frames[radius] holds pixels and every frame of the
// window has its size, sample type and structure. filterFrame copies the
// current frame through unfiltered otherwise.
bool frameWindowIsConsistent(const Image* const* frames, int64_t radius);

// The smallest frame of the structure filterFrame filters: 40 x 40 pixels,
// each field of stacked fields 40 rows high (40 x 80 for the frame).
struct FrameExtent {
    int64_t width;
    int64_t height;
};
FrameExtent smallestFilteredFrame(FrameStructure structure);

// True when the current frame is at least smallestFilteredFrame of its
// structure. filterFrame copies a smaller current frame through unfiltered.
bool frameIsLargeEnoughToFilter(const Image& current);

}  // namespace lumora
