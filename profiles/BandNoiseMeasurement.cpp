#include "profiles/BandNoiseMeasurement.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/kernels/AnalysisRowKernels.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/spatial/BandAttenuation.h"
#include "engine/spatial/DirectionalLineFilter.h"
#include "engine/spatial/PyramidLayout.h"
#include "profiles/BandMeasurementKernels.h"

namespace lumora {

namespace {

constexpr uint64_t kBandNoiseScratchTag = 0x21040001;
constexpr int64_t kMaxLevels = 4;
constexpr int64_t kMaxDirections = DirectionSet::kMaxDirections;
// Levels narrower or lower than this are extrapolated, not measured.
constexpr int64_t kMinMeasuredSide = 8;
// Keeps every measured word positive, so that a zero band still counts as measured.
constexpr float kWordOffset = 0.000001f;
// The bands' base noise threshold of the filter (equal for all four bands).
constexpr float kBaseNoiseThreshold = 1.6f;
constexpr float kPeakFraction = 0.99f;
constexpr int kWorkPlanes = 5;

using PS = PlaneStatistics;

int64_t roundUpTo4(int64_t n) {
    return (n + 3) & ~int64_t(3);
}

// A quantile as a statistics word: unmeasurable values stay -1.
float peakWord(float quantile) {
    return quantile < 0.0f ? -1.0f : quantile + kWordOffset;
}

// The number of the n values a quantile at `fraction` leaves below it.
int64_t quantileTarget(float fraction, int64_t n) {
    const float product = fraction * static_cast<float>(n);
    return std::clamp<int64_t>(static_cast<int64_t>(product), 0, n);
}

float scaledWord(float value, float ratio) {
    return value < 0.0f ? -1.0f : value * ratio;
}

// The shrinking of the difference between the band and its line means,
// as rowShrinkDifferenceAboveThreshold over the whole plane gives it.
struct ShrinkAroundMeans {
    float threshold;
    int64_t planeSize;
};

void shrinkDifference(const float* a, const float* b, float* d, const SampleRuns& runs,
                      const void* context) {
    const auto& shrink = *static_cast<const ShrinkAroundMeans*>(context);
    rowShrinkDifferenceAboveThresholdOfRuns(a, b, d, shrink.threshold, runs.offsets, runs.runs,
                                            runs.count, runs.runStride, runs.indexStep,
                                            shrink.planeSize);
}

// The measurement of one plane, level by level, in memory-stack scratch.
class BandNoiseMeter {
public:
    BandNoiseMeter(const float* plane, int64_t width, int64_t height, PlaneStatistics& out,
                   int64_t levels, int64_t firstSet, int64_t lastSet, const MeasurementGate* gate)
        : plane_(plane),
          layout_(computePyramidLayout(width, height)),
          out_(out),
          levels_(levels),
          firstSet_(firstSet),
          lastSet_(lastSet),
          stride_(roundUpTo4(width * height)),
          directional_(lastSet >= 1),
          gate_(gate) {}

    void pushScratch(MemoryStackFrame& frame);
    void run();

private:
    float* work(int i) const { return work_ + i * stride_; }
    float* response(int64_t d) const { return responses_ + d * stride_; }
    float* strength(int64_t d) const { return strengths_ + d * stride_; }
    float* inner(int64_t d) const { return inners_ + d * stride_; }
    float* level(int64_t L) const { return pyramid_ + layout_.offsets[L]; }
    // The plane itself stands for level 0.
    const float* levelSource(int64_t L) const { return L == 0 ? plane_ : level(L); }
    int64_t width(int64_t L) const { return layout_.widths[L]; }
    int64_t height(int64_t L) const { return layout_.heights[L]; }

    void prepareFilters(int64_t L);
    bool measureLevel(int64_t L);
    void extrapolateLevel(int64_t L);
    float peakQuantile(const float* values, int64_t n, float rootMeanSquare) const;
    void measureDirections(int64_t D, int64_t L);
    void directionalResponse(const DirectionSet& set, int64_t d, int64_t L, float threshold,
                             const InnerRegion& region);
    void measureResidual(int64_t D, int64_t L, int64_t count, const float* scales);

    // Scratch plane roles.
    enum { kAmplitude = 0, kT1 = 1, kT2 = 2, kInner = 3, kQuantile = 4 };

    const float* plane_;
    const PyramidLayout layout_;
    PlaneStatistics& out_;
    const int64_t levels_;
    const int64_t firstSet_;
    const int64_t lastSet_;
    const int64_t stride_;
    const bool directional_;
    const MeasurementGate* gate_;

    float* pyramid_ = nullptr;
    float* band_ = nullptr;
    float* work_ = nullptr;
    float* responses_ = nullptr;
    float* strengths_ = nullptr;
    float* inners_ = nullptr;  // inner regions of planes whose peaks are searched together
    DirectionalLineFilter* filters_ = nullptr;  // storage for filters set up per call
    const DirectionalLineFilter* prepared_[kMaxDirections] = {};  // one per direction of set 2
};

void BandNoiseMeter::pushScratch(MemoryStackFrame& frame) {
    const int64_t planeBytes = stride_ * int64_t(sizeof(float));
    const int64_t directionPlanes = directional_ ? kMaxDirections : 0;
    frame.push(kBandNoiseScratchTag,
               {{pyramid_, layout_.packedSize(int(levels_) + 1) * int64_t(sizeof(float))},
                {band_, planeBytes},
                {work_, kWorkPlanes * planeBytes},
                {responses_, directionPlanes * planeBytes},
                {strengths_, directionPlanes * planeBytes},
                {inners_, directionPlanes * planeBytes},
                {filters_, kMaxDirections * int64_t(sizeof(DirectionalLineFilter))}});
    for (int64_t d = 0; d < kMaxDirections; ++d) new (filters_ + d) DirectionalLineFilter;
}

// Filters 0 and 1 run along rows and columns; the oblique ones are set up
// only when directions are measured.
void BandNoiseMeter::prepareFilters(int64_t L) {
    const DirectionSet& all = directionSets[2];
    const int64_t count = directional_ ? all.directionCount : 2;
    for (int64_t d = 0; d < count; ++d) {
        prepared_[d] = &preparedDirectionalLineFilter(filters_[d], width(L), height(L),
                                                      all.directions[d].angle);
    }
}

void BandNoiseMeter::run() {
    for (int64_t L = 0; L < levels_; ++L) {
        if (width(L) < kMinMeasuredSide || height(L) < kMinMeasuredSide) {
            if (L == 0) return;
            extrapolateLevel(L);
            continue;
        }
        if (!measureLevel(L)) return;
    }
}

// The values' 99 % point, found with the quantile plane as scratch.
float BandNoiseMeter::peakQuantile(const float* values, int64_t n, float rootMeanSquare) const {
    return quantileFromRootMeanSquare(values, n, quantileTarget(kPeakFraction, n), rootMeanSquare,
                                      work(kQuantile));
}

// False when the level's values are not measurable or the gate ends the
// measurement; the rest stays -1.
bool BandNoiseMeter::measureLevel(int64_t L) {
    const int64_t w = width(L);
    const int64_t h = height(L);
    splitPyramidLevel(levelSource(L), band_, level(L + 1), work(kT1), w, h);
    prepareFilters(L);
    const InnerRegion region = innerRegion(w, h, 3, 4);
    float* inner = work(kInner);
    localRmsInnerRegion(*prepared_[0], *prepared_[1], band_, region, inner, work(kAmplitude),
                        work(kT1), 1);
    float mean = 0.0f;
    rowMean(inner, &mean, region.count());
    const float peak = peakQuantile(inner, region.count(), rootMeanSquare(inner, region.count()));
    if (!std::isfinite(mean) || peak < 0.0f) return false;
    out_[PS::bandMeanWord(int(L))] = mean + kWordOffset;
    out_[PS::bandPeakWord(int(L))] = peak + kWordOffset;
    if (L == 0 && gate_ != nullptr && !gate_->proceed(out_, gate_->context)) return false;
    measureAmplitudeVariation(inner, work(kT1), region.columns, region.rows, mean,
                              &out_[PS::amplitudeVariationWord(int(L), 0)]);
    for (int64_t D = firstSet_; D <= lastSet_; ++D) {
        if (directionSets[D].directionCount > 0) measureDirections(D, L);
    }
    return true;
}

// A level too small to measure follows the one above it: halved (the third
// band by the ratio of the two before), the relative spreads unchanged.
void BandNoiseMeter::extrapolateLevel(int64_t L) {
    const int l = int(L);
    const float ratio =
        L < 3 ? 0.5f : out_[PS::bandMeanWord(l - 1)] / out_[PS::bandMeanWord(l - 2)];
    if (out_[PS::bandMeanWord(l - 1)] < 0.0f || !std::isfinite(ratio)) return;
    out_[PS::bandMeanWord(l)] = scaledWord(out_[PS::bandMeanWord(l - 1)], ratio);
    out_[PS::bandPeakWord(l)] = scaledWord(out_[PS::bandPeakWord(l - 1)], ratio);
    for (int k = 0; k < 8; ++k) {
        out_[PS::amplitudeVariationWord(l, k)] = out_[PS::amplitudeVariationWord(l - 1, k)];
    }
    for (int D = int(firstSet_); D <= int(lastSet_); ++D) {
        for (int d = 0; d < kMaxDirections; ++d) {
            out_[PS::directionalPeakWord(D, l, d)] =
                scaledWord(out_[PS::directionalPeakWord(D, l - 1, d)], ratio);
        }
        out_[PS::residualPeakWord(D, l)] = scaledWord(out_[PS::residualPeakWord(D, l - 1)], ratio);
        out_[PS::coarseResidualPeakWord(D, l)] =
            scaledWord(out_[PS::coarseResidualPeakWord(D, l - 1)], ratio);
    }
}

// G_d: the band's response along direction d after shrinking what the line
// does not explain; M_d: its energy across the line, relative to its peak.
void BandNoiseMeter::directionalResponse(const DirectionSet& set, int64_t d, int64_t L,
                                         float threshold, const InnerRegion& region) {
    const int64_t n = width(L) * height(L);
    const LineDirection& direction = set.directions[d];
    const int64_t h = set.lineHalfLength;
    float* t1 = work(kT1);
    float* t2 = work(kT2);
    // The mean along d, what it does not explain shrunk, the mean again.
    const ShrinkAroundMeans shrink{threshold, n};
    const SampleStep step{shrinkDifference, &shrink};
    if (direction.secondDirection >= 0) {
        applyDirectionalLineFilterAroundStep(*prepared_[d], band_, t2, h, step, t1);
        applyDirectionalLineFilter(*prepared_[direction.secondDirection], t2, response(d),
                                   direction.secondHalfLength);
    } else {
        applyDirectionalLineFilterAroundStep(*prepared_[d], band_, response(d), h, step, t1);
    }
    rowSquare(response(d), t1, n);
    applyDirectionalLineFilter(*prepared_[direction.crossDirection], t1, t2, 1);
    sqrtAbsPlane(t2, strength(d), n);
    // The same roots again where the peak search reads them, instead of a copy.
    sqrtAbsInnerRegion(t2, width(L), height(L), region, inner(d));
}

// The responses of all directions first, then their peaks: the root mean
// squares the peak searches start from are summed side by side.
void BandNoiseMeter::measureDirections(int64_t D, int64_t L) {
    const DirectionSet& set = directionSets[D];
    const float threshold = out_[PS::bandPeakWord(int(L))] * 0.5f * kBaseNoiseThreshold;
    const InnerRegion region = innerRegion(width(L), height(L), 4, 4);
    const float* inners[kMaxDirections];
    for (int64_t d = 0; d < set.directionCount; ++d) {
        directionalResponse(set, d, L, threshold, region);
        inners[d] = inner(d);
    }
    float rootMeanSquare[kMaxDirections];
    rootMeanSquares(inners, int(set.directionCount), region.count(), rootMeanSquare);
    float scales[kMaxDirections];
    for (int64_t d = 0; d < set.directionCount; ++d) {
        const float peak = peakWord(peakQuantile(inners[d], region.count(), rootMeanSquare[d]));
        out_[PS::directionalPeakWord(int(D), int(L), int(d))] = peak;
        // Relative to its peak; 1 leaves a strength as it is.
        scales[d] = peak > 0.0f ? 1.0f / peak : 1.0f;
    }
    measureResidual(D, L, set.directionCount, scales);
}

// What remains of the band after removing, per sample, the response of its
// strongest direction (on ties the highest-numbered one).
void BandNoiseMeter::measureResidual(int64_t D, int64_t L, int64_t count, const float* scales) {
    const int64_t n = width(L) * height(L);
    float* residual = work(kT1);
    float* squares = work(kT2);
    residualOfStrongestResponse(strengths_, responses_, stride_, scales, count, band_, residual, n);
    rowSquare(residual, squares, n);
    const InnerRegion region = innerRegion(width(L), height(L), 3, 4);
    const int64_t halfLengths[2] = {1, 4};
    const float* inners[2];
    for (int k = 0; k < 2; ++k) {
        // The residual is no longer needed: its plane takes the box means.
        boxRmsInnerRegion(*prepared_[0], *prepared_[1], squares, region, inner(k), residual,
                          work(kAmplitude), halfLengths[k]);
        inners[k] = inner(k);
    }
    float rootMeanSquare[2];
    rootMeanSquares(inners, 2, region.count(), rootMeanSquare);
    out_[PS::residualPeakWord(int(D), int(L))] =
        peakWord(peakQuantile(inners[0], region.count(), rootMeanSquare[0]));
    out_[PS::coarseResidualPeakWord(int(D), int(L))] =
        peakWord(peakQuantile(inners[1], region.count(), rootMeanSquare[1]));
}

}  // namespace

void measureBandNoise(const float* plane, int64_t width, int64_t height, PlaneStatistics& out,
                      int64_t levels, int64_t directionSet, GrowingMemoryStack& stack,
                      const MeasurementGate* gate) {
    std::fill(out.values, out.values + PlaneStatistics::kWords, -1.0f);
    levels = std::min(levels, kMaxLevels);
    if (plane == nullptr || width <= 0 || height <= 0 || levels <= 0) return;
    if (!allFinite(plane, width * height)) return;
    int64_t firstSet = std::max<int64_t>(0, directionSet);
    int64_t lastSet = directionSet < 0 ? kDirectionSetCount - 1 : directionSet;
    if (lastSet >= kDirectionSetCount || width > kMaxDirectionalMeasureSide ||
        height > kMaxDirectionalMeasureSide) {
        firstSet = 0;
        lastSet = 0;
    }
    BandNoiseMeter meter(plane, width, height, out, levels, firstSet, lastSet, gate);
    MemoryStackFrame frame(&stack);
    meter.pushScratch(frame);
    meter.run();
}

float quantileByBisection(const float* values, float fraction, int64_t n, float* scratch) {
    if (!std::isfinite(fraction)) return -1.0f;
    if (n <= 0) return 0.0f;
    return quantileByStepping(values, n, quantileTarget(fraction, n), scratch);
}

}  // namespace lumora
