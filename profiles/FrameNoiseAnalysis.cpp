#include "profiles/FrameNoiseAnalysis.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/Image.h"
#include "engine/image/ImageConversions.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/scheduling/FilterJobThread.h"
#include "profiles/BandNoiseMeasurement.h"
#include "profiles/NoiseLevelTableEdits.h"
#include "profiles/ProfileRatings.h"

namespace lumora {

namespace {

constexpr uint64_t kAnalysisCallTag = 0x464E4131;   // "FNA1"
constexpr uint64_t kAnalysisBlockTag = 0x464E4231;  // "FNB1"
constexpr int64_t kBlockSamples = kAnalysisBlockSize * kAnalysisBlockSize;
constexpr int64_t kBlockLevels = 2;
constexpr int64_t kBlockDirectionSet = 2;
constexpr int64_t kNoDirections = 0;
constexpr int kDirections = 8;
constexpr float kAcceptedScore = 0.5f;
constexpr float kRampShape = -0.25f;
constexpr float kNoDeviation = 10000.0f;
constexpr float kTooHighLevel = 3.0f;
constexpr float kAdaptiveQuantile = 0.66f;
constexpr int64_t kAdaptiveMinimumValues = 3;
// The smallest level, as a share of its table's largest, the adaptive
// measure divides by.
constexpr float kSmallestAdaptiveLevelShare = 1e-3f;
constexpr int kGreen = 1;

// The thresholds a and b of the block tests and the values a bin needs
// before its median is trusted.
struct ModeParameters {
    float levelTolerance;
    float shapeTolerance;
    int64_t minimumPerBin;
};

constexpr ModeParameters kModeParameters[3] = {{3.0f, 4.0f, 4}, {2.0f, 3.0f, 8}, {2.0f, 4.0f, 0}};

// Word numbers of the statistics the block tests compare.
constexpr int peakWord(int level) {
    return PlaneStatistics::bandPeakWord(level);
}
constexpr int directionalWord(int level, int d) {
    return PlaneStatistics::directionalPeakWord(int(kBlockDirectionSet), level, d);
}
constexpr int residualWord(int level) {
    return PlaneStatistics::residualPeakWord(int(kBlockDirectionSet), level);
}

// Tolerance words of BlockStatistics, in the order computeBlockStatistics
// derives them.
constexpr int kShapeTolerance = 0;
constexpr int directionalTolerance(int level, int d) {
    return 1 + 8 * level + d;
}
constexpr int variationTolerance(int level, int k) {
    return 17 + 8 * level + k;
}
constexpr int meanTolerance(int level) {
    return 33 + level;
}

float ramp(float x, float width) {
    return clampedRamp(x, width, kRampShape);
}

// Relative deviation of two positive statistics.
float deviation(float u, float v) {
    if (u == 0.0f || v == 0.0f) return kNoDeviation;
    return std::max(u, v) / std::min(u, v) - 1.0f;
}

// How well the response of direction d at one level, relative to what the
// dominant direction leaves, matches the profile's.
float directionalScore(const PlaneStatistics& p, const PlaneStatistics& q, const BlockStatistics& t,
                       float b, int level, int d) {
    const int word = directionalWord(level, d);
    const int residual = residualWord(level);
    return ramp(deviation(p[word] / q[word], p[residual] / q[residual]),
                t[directionalTolerance(level, d)] * b);
}

uint32_t nextShuffleState(uint32_t x) {
    return (((x + (x >> 16)) * 257u + (x >> 24)) << 16) + (x >> 16);
}

int bitLength(uint64_t n) {
    int bits = 0;
    for (; n != 0; n >>= 1) ++bits;
    return bits;
}

int64_t roundUpTo4(int64_t n) {
    return (n + 3) & ~int64_t(3);
}

void writeMeasuredLevel(NoiseLevelEntry& entry, float level) {
    entry.level = level;
    std::fill(std::begin(entry.bandFactors), std::end(entry.bandFactors), 1.0f);
    entry.measurementCount = 1;
    entry.estimated = 0;
    entry.tooHigh = level > kTooHighLevel ? 1 : 0;
    entry.clippedMeasurement = 0;
}

// ---- One participant ----

bool binsFull(const BlockAnalysisState& state, const int32_t (&bins)[kLevelPlanes]) {
    for (int c = 0; c < kLevelPlanes; ++c) {
        if (state.lists[c][bins[c]].count.load() < kRatiosPerBin) return false;
    }
    return true;
}

void fileOutcome(BlockAnalysisState& state, const BlockOutcome& outcome) {
    if (outcome.binned == 0 || binsFull(state, outcome.bins) || outcome.accepted == 0) return;
    for (int c = 0; c < kLevelPlanes; ++c) {
        const float ratio = outcome.ratios[c];
        // A non-finite sample in a float frame must not poison the medians.
        if (!std::isfinite(ratio)) continue;
        RatioList& list = state.lists[c][outcome.bins[c]];
        list.values[list.count.fetch_add(1)] = ratio;
    }
}

// Files the outcomes that are ready from the first unfiled block on, as one
// thread visiting the blocks in order would have: a block counts only while
// its bins are not all full. One participant files at a time; the others
// leave the outcomes they finish for it or for the next one.
void fileReadyOutcomes(BlockAnalysisState& state) {
    if (state.filing.exchange(true, std::memory_order_acquire)) return;
    int64_t i = state.filed.load(std::memory_order_relaxed);
    while (i < state.blockCount && state.ready[i].load(std::memory_order_acquire) != 0) {
        fileOutcome(state, state.outcomes[i]);
        ++i;
    }
    state.filed.store(i, std::memory_order_relaxed);
    state.filing.store(false, std::memory_order_release);
}

// What the planes of a block measured so far say: the product of their
// scores, whether each was quieter than the profile (adaptive mode only),
// and for the plane being measured its profile, level tolerance and
// whether its first band settled that the block fails.
struct BlockStanding {
    float score = 1.0f;
    bool quieter = false;
    const PlaneStatistics* profile = nullptr;
    float tolerance = 0.0f;
    bool settled = false;
};

// Float planes of one block of the frame and of the second frame, and the
// statistics of the frame's block.
struct BlockScratch {
    float* planes[3];
    float* secondPlanes[3];
    uint8_t* cropPlanes[3];
    PlaneStatistics stats[3];
    Image crop;  // wraps cropPlanes: the block in its image's sample type
};

class BlockAnalyser {
public:
    BlockAnalyser(FilterEngine& engine, const Image& frame, const Image* secondFrame, int mode,
                  BlockAnalysisState& state, GrowingMemoryStack& stack)
        : engine_(engine),
          analysis_(engine.currentProfile->analysis),
          frame_(frame),
          secondFrame_(secondFrame),
          mode_(mode),
          parameters_(kModeParameters[mode]),
          state_(state),
          stack_(stack) {}

    bool run();

private:
    void analyseBlock(const AnalysisBlock& block, BlockOutcome& outcome);
    bool loadBlock(const Image& image, const AnalysisBlock& block, float* const (&planes)[3]);
    bool measureAndScore(int plane, BlockStanding& standing);
    float score();
    bool isStatic(const AnalysisBlock& block);
    void writeRatios(BlockOutcome& outcome) const;

    FilterEngine& engine_;
    const ProfileAnalysis& analysis_;
    const Image& frame_;
    const Image* secondFrame_;
    const int mode_;
    const ModeParameters parameters_;
    BlockAnalysisState& state_;
    GrowingMemoryStack& stack_;
    BlockScratch s_{};
};

bool BlockAnalyser::run() {
    // Float is the widest sample type, so the crop planes fit any image.
    const int64_t planeBytes = kBlockSamples * int64_t(sizeof(float));
    MemoryStackFrame scratch(&stack_);
    scratch.push(kAnalysisBlockTag, {{s_.planes[0], planeBytes},
                                     {s_.planes[1], planeBytes},
                                     {s_.planes[2], planeBytes},
                                     {s_.secondPlanes[0], planeBytes},
                                     {s_.secondPlanes[1], planeBytes},
                                     {s_.secondPlanes[2], planeBytes},
                                     {s_.cropPlanes[0], planeBytes},
                                     {s_.cropPlanes[1], planeBytes},
                                     {s_.cropPlanes[2], planeBytes}});
    const float share = state_.blockCount > 0 ? 1.0f / float(state_.blockCount) : 0.0f;
    for (;;) {
        if (engine_.pollAbort()) return false;
        const int64_t i = state_.nextBlock.fetch_add(1);
        if (i >= state_.blockCount) return true;
        // Several participants add at once; the engine's addition is atomic.
        engine_.addProgress(share);
        analyseBlock(state_.blocks[i], state_.outcomes[i]);
        state_.ready[i].store(1, std::memory_order_release);
        fileReadyOutcomes(state_);
    }
}

// The block's samples go into the crop planes of the stack rather than an
// image of their own, so that analysing allocates nothing.
bool BlockAnalyser::loadBlock(const Image& image, const AnalysisBlock& block,
                              float* const (&planes)[3]) {
    const bool inside = block.left >= 0 && block.top >= 0 && block.width <= kAnalysisBlockSize &&
                        block.height <= kAnalysisBlockSize &&
                        block.left + block.width <= image.width &&
                        block.top + block.height <= image.height;
    if (!image.allocated || !inside || !isValidSampleType(image.sampleType)) return false;
    const int64_t sampleBytes = image.bytesPerSample;
    const int64_t offset = sampleBytes * (block.left + block.top * image.width);
    const bool single = image.singleBuffer != 0;
    for (int p = 0; p < (single ? 1 : 3); ++p) {
        convertSampleRows(static_cast<const uint8_t*>(image.planes[p]) + offset, image.sampleType,
                          image.width * sampleBytes, s_.cropPlanes[p], image.sampleType,
                          block.width * sampleBytes, block.width, block.height);
    }
    uint8_t* const* crop = s_.cropPlanes;
    s_.crop.wrapPlanes(crop[0], single ? crop[0] : crop[1], single ? crop[0] : crop[2], nullptr,
                       block.width, block.height, image.sampleType, single);
    s_.crop.toFloatPlanes(planes[0], planes[1], planes[2]);
    return true;
}

// A plane's first band can settle alone that a block fails: the factor of
// its peak bounds the plane's score (every other factor is at most 1), and
// a peak above the profile's rules out a quieter block.
bool blockCanStillPass(const PlaneStatistics& firstBand, void* context) {
    auto& standing = *static_cast<BlockStanding*>(context);
    const int peak = peakWord(0);
    const float profilePeak = (*standing.profile)[peak];
    const float bound = standing.score * ramp(firstBand[peak] / profilePeak, standing.tolerance);
    standing.settled =
        !(bound >= kAcceptedScore) && !(standing.quieter && !(firstBand[peak] > profilePeak));
    return !standing.settled;
}

// Measures and scores one plane into standing; false when its first band
// settled that the block fails.
bool BlockAnalyser::measureAndScore(int plane, BlockStanding& standing) {
    const PlaneStatistics& profile = analysis_.planeStats[plane];
    standing.profile = &profile;
    standing.tolerance = parameters_.levelTolerance;
    standing.settled = false;
    const MeasurementGate gate{blockCanStillPass, &standing};
    measureBandNoise(s_.planes[plane], kAnalysisBlockSize, kAnalysisBlockSize, s_.stats[plane],
                     kBlockLevels, kBlockDirectionSet, stack_, &gate);
    if (standing.settled) return false;
    standing.score *= uniformBlockScore(s_.stats[plane], profile, analysis_.blockStats[plane],
                                        parameters_.levelTolerance, parameters_.shapeTolerance);
    standing.quieter = standing.quieter && quieterThanProfile(s_.stats[plane], profile) != 0.0f;
    return true;
}

// G first, then R and B only while the block can still pass. Every score
// is at most 1, so a product below the threshold never rises again; in the
// adaptive mode such a block still passes when all three planes are
// quieter than the profile, so the planes are measured on while each one
// measured so far is.
float BlockAnalyser::score() {
    BlockStanding standing;
    standing.quieter = mode_ == amAdaptive;
    for (const int plane : {kGreen, 0, 2}) {
        if (!(standing.score >= kAcceptedScore) && !standing.quieter) return standing.score;
        if (!measureAndScore(plane, standing)) return 0.0f;
    }
    return standing.quieter ? 1.0f : standing.score;
}

// Static content: the difference to the second frame is only the noise of
// both, at least as strong as one frame's and at most twice it.
bool BlockAnalyser::isStatic(const AnalysisBlock& block) {
    if (!loadBlock(*secondFrame_, block, s_.secondPlanes)) return false;
    PlaneStatistics difference;
    for (int c = 0; c < 3; ++c) {
        subtractRows(s_.secondPlanes[c], s_.planes[c], s_.secondPlanes[c], kBlockSamples);
        measureBandNoise(s_.secondPlanes[c], kAnalysisBlockSize, kAnalysisBlockSize, difference,
                         kBlockLevels, kNoDirections, stack_);
        for (int level = 0; level < kBlockLevels; ++level) {
            const float peak = difference[peakWord(level)];
            const float blockPeak = s_.stats[c][peakWord(level)];
            if (peak < blockPeak || peak > 2.0f * blockPeak) return false;
        }
    }
    return true;
}

void BlockAnalyser::writeRatios(BlockOutcome& outcome) const {
    for (int c = 0; c < kLevelPlanes; ++c) {
        outcome.ratios[c] = s_.stats[c][peakWord(0)] / analysis_.planeStats[c][peakWord(0)];
    }
}

// The lists only grow and are filed in order, so a block whose bins are
// full now is still full when its turn to be filed comes.
void BlockAnalyser::analyseBlock(const AnalysisBlock& block, BlockOutcome& outcome) {
    outcome.binned = 0;
    outcome.accepted = 0;
    if (!loadBlock(frame_, block, s_.planes)) return;
    uint8_t clipped[3] = {};
    s_.crop.detectClipping(&clipped[0], &clipped[1], &clipped[2]);
    if (clipped[0] != 0 || clipped[1] != 0 || clipped[2] != 0) return;
    for (int c = 0; c < kLevelPlanes; ++c) {
        float mean = 0.0f;
        rowMean(s_.planes[c], &mean, kBlockSamples);
        outcome.bins[c] = brightnessBin(mean);
    }
    outcome.binned = 1;
    if (binsFull(state_, outcome.bins)) return;
    const float s = score();
    if (!(s >= kAcceptedScore)) return;
    if (secondFrame_ != nullptr && !isStatic(block)) return;
    if (s > kAcceptedScore) {
        writeRatios(outcome);
        outcome.accepted = 1;
    }
}

// ---- The call ----

class BlockAnalysisJob : public FilterJob {
public:
    BlockAnalysisJob(FilterEngine& engine, const Image& frame, const Image* secondFrame, int mode,
                     BlockAnalysisState& state)
        : FilterJob(jkBlockAnalysis),
          engine_(engine),
          frame_(frame),
          secondFrame_(secondFrame),
          mode_(mode),
          state_(state) {}

    bool runCpuStage(GrowingMemoryStack* stack) override {
        return analyzeNoiseBlocks(engine_, frame_, secondFrame_, mode_, state_, *stack);
    }

private:
    FilterEngine& engine_;
    const Image& frame_;
    const Image* secondFrame_;
    const int mode_;
    BlockAnalysisState& state_;
};

// Block slots in shuffled order, so that taking slots in index order visits
// the frame pseudo-randomly and bins that fill early still sample all of it.
void placeBlocks(BlockAnalysisState& state, const uint64_t* order, int64_t columns, int64_t rows) {
    const int64_t size = state.blockSize;
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            state.blocks[order[r * columns + c]] = AnalysisBlock{size * r, size * c, size, size};
        }
    }
}

void fineTuneTables(NoiseLevelTables& tables, const BlockAnalysisState& state, int mode) {
    saveUndo(tables);
    for (int c = 0; c < kLevelPlanes; ++c) applyBinMedians(state.lists[c], tables.tables[c], mode);
    for (int c = 0; c < kLevelPlanes; ++c) fitChannel(tables.tables[c], false);
}

// Mean over the bins with data of the upper-third ratio relative to the
// bin's level; -1 when no bin has data. A level far below the table's
// largest (a fitted line near its root) is left out as a level of 0 is:
// the frame's noise divided by it would scale every bin by that huge ratio
// and filter the whole frame away.
float adaptiveMeasure(const RatioList (&lists)[kBrightnessBins],
                      const NoiseLevelEntry (&table)[kBrightnessBins]) {
    float largest = 0.0f;
    for (const NoiseLevelEntry& entry : table) largest = std::max(largest, entry.level);
    const float smallest = largest * kSmallestAdaptiveLevelShare;
    double sum = 0.0;
    int64_t bins = 0;
    for (int b = 0; b < kBrightnessBins; ++b) {
        const int64_t count = lists[b].count.load();
        if (table[b].level == 0.0f || table[b].level < smallest) continue;
        if (count < kAdaptiveMinimumValues) continue;
        sum += quantileByBisection(lists[b].values, kAdaptiveQuantile, count) / table[b].level;
        ++bins;
    }
    return bins > 0 ? float(sum / double(bins)) : -1.0f;
}

// All participants take blocks from one counter; the outcomes are filed in
// order as they become ready, the last ones after every participant ended.
bool analyseInOrder(FilterEngine& engine, const Image& frame, const Image* secondFrame, int mode,
                    BlockAnalysisState& state, GrowingMemoryStack* stacks) {
    for (int64_t i = 0; i < state.blockCount; ++i) {
        state.ready[i].store(0, std::memory_order_relaxed);
    }
    const int64_t threads = std::clamp<int64_t>(cpuThreadCount, 1, FilterEngine::kMaxThreads);
    BlockAnalysisJob job(engine, frame, secondFrame, mode, state);
    const bool ok = runFilterPass(job, nullptr, threads, 0, stacks, engine.passWorkers());
    if (ok) fileReadyOutcomes(state);
    return ok;
}

bool sameSize(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && b.planes[0] != nullptr;
}

}  // namespace

void shuffledIndices(uint64_t* values, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) values[i] = i;
    const int bits = bitLength(n);
    const uint64_t mask = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    uint32_t x = 123;
    for (uint64_t i = 0; i < n; ++i) {
        std::swap(values[i], values[(x & mask) % n]);
        x = nextShuffleState(x);
    }
}

float uniformBlockScore(const PlaneStatistics& p, const PlaneStatistics& q,
                        const BlockStatistics& t, float a, float b) {
    const int peak0 = peakWord(0);
    const int peak1 = peakWord(1);
    float s = ramp(p[peak0] / q[peak0], a) * ramp(p[peak1] / q[peak1], a) *
              ramp(deviation(p[peak1] / p[peak0], q[peak1] / q[peak0]), t[kShapeTolerance] * b);
    for (int d = 0; d < kDirections; ++d) {
        s = s * directionalScore(p, q, t, b, 0, d) * directionalScore(p, q, t, b, 1, d);
    }
    for (int level = 0; level < 2; ++level) {
        for (int k = 1; k < 8; ++k) {
            const int word = PlaneStatistics::amplitudeVariationWord(level, k);
            const float u = p[word];
            const float v = q[word];
            if (u < 0.0f || v < 0.0f) break;
            const float tolerance = t[variationTolerance(level, k)];
            if (tolerance != 0.0f) s *= ramp(deviation(u, v), tolerance * b);
        }
        const int mean = PlaneStatistics::bandMeanWord(level);
        s *= ramp(deviation(p[mean] / p[peakWord(level)], q[mean] / q[peakWord(level)]),
                  t[meanTolerance(level)] * b);
    }
    return s;
}

float quieterThanProfile(const PlaneStatistics& p, const PlaneStatistics& q) {
    if (p[peakWord(0)] > q[peakWord(0)] || p[peakWord(1)] > q[peakWord(1)]) return 0.0f;
    for (int level = 0; level < 2; ++level) {
        for (int d = 0; d < kDirections; ++d) {
            if (p[directionalWord(level, d)] > q[directionalWord(level, d)]) return 0.0f;
        }
    }
    return 1.0f;
}

void applyBinMedians(const RatioList (&lists)[kBrightnessBins],
                     NoiseLevelEntry (&table)[kBrightnessBins], int mode) {
    const int64_t minimum = kModeParameters[mode == amBlockFineTune ? 0 : 1].minimumPerBin;
    bool measured[kBrightnessBins] = {};
    double ratioSum = 0.0;
    int64_t ratioCount = 0;
    for (int b = 0; b < kBrightnessBins; ++b) {
        const int64_t count = lists[b].count.load();
        if (count < minimum) continue;
        const float median = quantileByBisection(lists[b].values, 0.5f, count);
        NoiseLevelEntry& entry = table[b];
        const float change = median / entry.level;
        // An old level of 0 says nothing about how much the others moved.
        if (entry.measurementCount > 0 && std::isfinite(change)) {
            ratioSum += change;
            ++ratioCount;
        }
        writeMeasuredLevel(entry, median);
        measured[b] = true;
    }
    if (ratioCount == 0) return;
    const float meanChange = float(ratioSum / double(ratioCount));
    for (int b = 0; b < kBrightnessBins; ++b) {
        NoiseLevelEntry& entry = table[b];
        if (measured[b] || (entry.measurementCount <= 0 && entry.estimated == 0)) continue;
        setLevel(entry, entry.level * meanChange);
    }
}

bool analyzeNoiseBlocks(FilterEngine& engine, const Image& frame, const Image* secondFrame,
                        int mode, BlockAnalysisState& state, GrowingMemoryStack& stack) {
    BlockAnalyser analyser(engine, frame, secondFrame, mode, state, stack);
    return analyser.run();
}

bool analyzeFrameNoise(FilterEngine& engine, const Image& frame, int mode, const Image* secondFrame,
                       float* measure0, float* measure1, float* measure2,
                       GrowingMemoryStack* stacks) {
    NoiseProfile* profile = engine.currentProfile;
    if (mode < amBlockFineTune || mode > amAdaptive) return false;
    if (profile == nullptr || profile->analysis.built == 0) return false;
    // The adaptive mode runs inside a frame, whose entry has cleared the flag:
    // an abort requested for that frame since then must stay requested.
    if (mode != amAdaptive) engine.abortFlag.store(0);
    engine.resetProgress();
    std::unique_ptr<GrowingMemoryStack[]> localStacks;
    if (stacks == nullptr) {
        localStacks = std::make_unique<GrowingMemoryStack[]>(FilterEngine::kMaxThreads);
        stacks = localStacks.get();
    }
    if (secondFrame != nullptr && !sameSize(frame, *secondFrame)) secondFrame = nullptr;

    // The right and bottom remainders of the frame are never analysed.
    const bool hasPixels = frame.planes[0] != nullptr;
    const int64_t columns = hasPixels ? frame.width / kAnalysisBlockSize : 0;
    const int64_t rows = hasPixels ? frame.height / kAnalysisBlockSize : 0;
    const int64_t blockCount = columns * rows;
    const int64_t listCapacity = roundUpTo4(blockCount);
    BlockAnalysisState state;
    uint64_t* order = nullptr;
    float* values = nullptr;
    MemoryStackFrame scratch(&stacks[0]);
    scratch.push(kAnalysisCallTag,
                 {{state.blocks, blockCount * int64_t(sizeof(AnalysisBlock))},
                  {order, blockCount * int64_t(sizeof(uint64_t))},
                  {values, kLevelPlanes * kBrightnessBins * listCapacity * int64_t(sizeof(float))},
                  {state.outcomes, blockCount * int64_t(sizeof(BlockOutcome))},
                  {state.ready, blockCount * int64_t(sizeof(std::atomic<uint8_t>))}});
    state.blockCount = blockCount;
    for (int c = 0; c < kLevelPlanes; ++c) {
        for (int b = 0; b < kBrightnessBins; ++b) {
            state.lists[c][b].values = values + (c * kBrightnessBins + b) * listCapacity;
        }
    }
    shuffledIndices(order, uint64_t(blockCount));
    placeBlocks(state, order, columns, rows);

    if (!analyseInOrder(engine, frame, secondFrame, mode, state, stacks)) return false;

    NoiseLevelTables& tables = profile->levelTables;
    if (mode != amAdaptive) {
        fineTuneTables(tables, state, mode);
    } else if (measure0 != nullptr && measure1 != nullptr && measure2 != nullptr) {
        *measure0 = adaptiveMeasure(state.lists[0], tables.tables[0]);
        *measure1 = adaptiveMeasure(state.lists[1], tables.tables[1]);
        *measure2 = adaptiveMeasure(state.lists[2], tables.tables[2]);
    }
    return true;
}

}  // namespace lumora
