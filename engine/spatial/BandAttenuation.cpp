#include "engine/spatial/BandAttenuation.h"

#include <algorithm>
#include <new>

#include "engine/ChannelFilterParameters.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/kernels/AnalysisRowKernels.h"
#include "engine/kernels/BandRuleKernels.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/kernels/SeparableBoxMean.h"
#include "engine/spatial/DirectionalLineFilter.h"

namespace lumora {

const DirectionSet directionSets[kDirectionSetCount] = {
    {0, 0, {}},
    {4,
     3,
     {
         {0.0f, 1, -1, 1},
         {1.5707964f, 0, -1, 1},
         {0.7853982f, 3, -1, 1},
         {2.3561945f, 2, -1, 1},
     }},
    {8,
     4,
     {
         {0.0f, 1, -1, 1},
         {1.5707964f, 0, -1, 1},
         {0.7853982f, 3, -1, 1},
         {2.3561945f, 2, -1, 1},
         {0.4636476f, 1, 0, 1},  // atan(1/2)
         {2.0344439f, 0, 1, 1},  // pi/2 + atan(1/2)
         {1.1071488f, 0, 1, 1},  // atan(2)
         {2.6779451f, 1, 0, 1},  // pi - atan(1/2)
     }},
};

namespace {

constexpr uint64_t kBandRuleScratchTag = 0x11200001;
// Keeps divisions defined where the noise level or the amplitude is zero.
constexpr float kRegularizer = 0.0001f;
constexpr float kHalfPi = 1.5707964f;
constexpr int kWorkPlanes = 10;

int64_t roundUpTo4(int64_t n) {
    return (n + 3) & ~int64_t(3);
}

// A damaged settings record must not index past the table; anything but
// sets 1 and 2 filters without directions, as the low-quality mode does.
int64_t checkedDirectionSet(int64_t set) {
    return set == 1 || set == 2 ? set : 0;
}

// The rule's state for one call: the window size, the line filters prepared
// for it, and the scratch planes of one memory-stack frame.
class BandRule {
public:
    BandRule(int64_t columns, int64_t rows, int64_t level, const ChannelFilterParameters& p,
             const PlaneStatistics& stats)
        : n_(columns * rows),
          stride_(roundUpTo4(columns * rows)),
          columns_(columns),
          rows_(rows),
          level_(level),
          set_(checkedDirectionSet(p.directionSet)),
          directions_(directionSets[set_]),
          p_(p),
          stats_(stats),
          t_(p.noiseThresholds[level] + kRegularizer),
          s_(stats[PlaneStatistics::bandPeakWord(int(level))]) {}

    void pushScratch(MemoryStackFrame& frame);
    void prepareFilters();
    void estimateNoise(const float* band, const float* noise, float* confidence,
                       uint8_t* direction);
    void correction(const float* noise, float* c) const;

private:
    float* plane(int i) const { return work_ + i * stride_; }
    float* response(int64_t i) const { return responses_ + i * stride_; }
    float* strength(int64_t i) const { return strengths_ + i * stride_; }
    const DirectionalLineFilter& line(int64_t i) const { return *prepared_[2 + i]; }

    // 1 at and below 0.75 q, 0 from 1.25 q up, linear in between.
    static Ramp rampOf(float q) { return {-2.0f / q, 2.5f}; }
    void boxMean(int64_t h, const float* x, float* d, float* tmp) const;
    void rms(int64_t h, const float* x, float* d, float* tmp) const;
    void directionalResponse(int64_t i);
    void estimateAlongDirections(float* confidence, uint8_t* direction);
    void judgeResidual();

    const int64_t n_;
    const int64_t stride_;
    const int64_t columns_;
    const int64_t rows_;
    const int64_t level_;
    const int64_t set_;
    const DirectionSet& directions_;
    const ChannelFilterParameters& p_;
    const PlaneStatistics& stats_;
    const float t_;  // threshold multiplier
    const float s_;  // the band's noise scale

    float* work_ = nullptr;
    float* responses_ = nullptr;
    float* strengths_ = nullptr;
    uint8_t* index_ = nullptr;
    DirectionalLineFilter* filters_ = nullptr;  // storage for filters set up per call
    // Rows, columns, then the set's directions.
    const DirectionalLineFilter* prepared_[2 + DirectionSet::kMaxDirections] = {};
};

// Named work planes.
enum : int { kZ, kAmplitude, kClipped, kNoise, kMax, kResidual, kDirectional, kT1, kT2, kT3 };

void BandRule::pushScratch(MemoryStackFrame& frame) {
    const int64_t count = directions_.directionCount;
    const int64_t planeBytes = stride_ * int64_t(sizeof(float));
    frame.push(kBandRuleScratchTag,
               {{work_, kWorkPlanes * planeBytes},
                {responses_, count * planeBytes},
                {strengths_, count * planeBytes},
                {index_, n_},
                {filters_, (2 + count) * int64_t(sizeof(DirectionalLineFilter))}});
}

void BandRule::prepareFilters() {
    const int64_t count = directions_.directionCount;
    for (int64_t i = 0; i < 2 + count; ++i) {
        const float angle =
            i == 0 ? 0.0f : (i == 1 ? kHalfPi : directions_.directions[i - 2].angle);
        new (filters_ + i) DirectionalLineFilter;
        prepared_[i] = &preparedDirectionalLineFilter(filters_[i], columns_, rows_, angle);
    }
}

void BandRule::boxMean(int64_t h, const float* x, float* d, float* tmp) const {
    separableBoxMean(x, d, tmp, columns_, rows_, h);
}

void BandRule::rms(int64_t h, const float* x, float* d, float* tmp) const {
    rowSquare(x, d, n_);
    boxMean(h, d, d, tmp);
    rowSqrtAbs(d, d, n_);
}

void BandRule::estimateNoise(const float* band, const float* noise, float* confidence,
                             uint8_t* direction) {
    rowDivideOffset(band, noise, plane(kZ), kRegularizer, n_);
    rms(1, plane(kZ), plane(kAmplitude), plane(kT1));
    if (directions_.directionCount == 0) {
        rowRampProduct(plane(kAmplitude), plane(kZ), plane(kNoise), rampOf(s_ * t_), false, n_);
        return;
    }
    estimateAlongDirections(confidence, direction);
}

// R(i): the response along direction i of the samples that the line mean
// explains; M(i): its energy across the line relative to the noise's.
void BandRule::directionalResponse(int64_t i) {
    const LineDirection& d = directions_.directions[i];
    const int64_t h = directions_.lineHalfLength;
    float* t1 = plane(kT1);
    float* t2 = plane(kT2);
    applyDirectionalLineFilter(line(i), plane(kClipped), t1, h);
    rowShrinkDifferenceAboveThreshold(plane(kClipped), t1, t1, 0.5f * s_ * t_, n_);
    if (d.secondDirection >= 0) {
        applyDirectionalLineFilter(line(i), t1, t2, h);
        applyDirectionalLineFilter(line(d.secondDirection), t2, response(i), d.secondHalfLength);
    } else {
        applyDirectionalLineFilter(line(i), t1, response(i), h);
    }
    rowSquare(response(i), t1, n_);
    applyDirectionalLineFilter(line(d.crossDirection), t1, t2, 1);
    const float peak = stats_[PlaneStatistics::directionalPeakWord(int(set_), int(level_), int(i))];
    rowScaledSqrtAbs(t2, strength(i), 1.0f / peak, n_);
}

// The strongest direction per sample. A clear orientation at the coarser
// band lets its direction win here unless this band's own choice is
// stronger still; indexes come from this rule at the coarser band, and the
// bound on them keeps a stray byte from reading past the strength planes.
void BandRule::estimateAlongDirections(float* confidence, uint8_t* direction) {
    rowShrinkAboveThreshold(plane(kZ), plane(kAmplitude), plane(kClipped), 3.0f * s_ * t_, n_);
    for (int64_t i = 0; i < directions_.directionCount; ++i) directionalResponse(i);
    const bool merge = p_.highResolution == 1;
    DirectionChoice choice{};
    choice.strengths = strengths_;
    choice.responses = responses_;
    choice.stride = stride_;
    choice.count = directions_.directionCount;
    choice.clipped = plane(kClipped);
    choice.ramp = rampOf(t_);
    choice.confidence = merge ? confidence : nullptr;
    choice.choice = merge ? direction : nullptr;
    choice.updateConfidence = level_ > 0;
    choice.index = index_;
    choice.max = plane(kMax);
    choice.residual = plane(kResidual);
    // Only the smoothed residual judgement reads the directional weight.
    choice.directional = p_.smoothEdges == 1 ? plane(kDirectional) : nullptr;
    choice.noise = plane(kNoise);
    chooseDirections(choice, n_);
    judgeResidual();
}

// What the strongest direction leaves is noise where its amplitude stays
// at the noise's; the secondary test also asks the wider neighbourhood.
void BandRule::judgeResidual() {
    const int D = int(set_);
    const int k = int(level_);
    float* e = plane(kT2);
    rms(1, plane(kResidual), e, plane(kT3));
    judgeResidualRow(e, plane(kDirectional), plane(kResidual), plane(kNoise),
                     rampOf(stats_[PlaneStatistics::residualPeakWord(D, k)] * t_),
                     p_.smoothEdges == 1, n_);
    if (p_.secondaryNoiseTest == 1) {
        rowShrinkAboveThreshold(plane(kResidual), plane(kAmplitude), plane(kT1), s_ * t_, n_);
        rms(4, plane(kT1), e, plane(kT3));
        rowRampProduct(e, plane(kNoise), plane(kNoise),
                       rampOf(stats_[PlaneStatistics::coarseResidualPeakWord(D, k)] * t_), true,
                       n_);
    }
}

void BandRule::correction(const float* noise, float* c) const {
    const float a = p_.reductionAmounts[level_];
    const float w = p_.temporalWeight;
    CorrectionTerms terms{};
    terms.estimate = plane(kNoise);
    terms.noise = noise;
    terms.z = plane(kZ);
    terms.amplitude = plane(kAmplitude);
    terms.amount = a;
    // Keep at most (1 - a) x w of noise where the pixel's noise S exceeds w.
    terms.keptFactor = (1.0f - a) * w;
    terms.keepsTemporal = w > 0.0f && a != 1.0f;
    terms.sharpening = p_.sharpeningAmounts[level_];
    terms.aggressive = p_.aggressiveSharpening != 0;
    terms.regularizer = kRegularizer;
    correctionRow(terms, c, n_);
}

}  // namespace

void attenuateBandWindow(const float* band, float* correction, const float* noise, int64_t columns,
                         int64_t rows, int64_t level, const ChannelFilterParameters& parameters,
                         const PlaneStatistics& statistics, float* confidence, uint8_t* direction,
                         GrowingMemoryStack& stack) {
    if (columns <= 0 || rows <= 0) return;
    BandRule rule(columns, rows, level, parameters, statistics);
    MemoryStackFrame frame(&stack);
    rule.pushScratch(frame);
    rule.prepareFilters();
    rule.estimateNoise(band, noise, confidence, direction);
    rule.correction(noise, correction);
}

}  // namespace lumora
