#include "engine/temporal/TemporalComparison.h"

#include "engine/ChannelFilterParameters.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/spatial/DirectionalLineFilter.h"
#include "engine/spatial/PyramidLayout.h"

namespace lumora {

namespace {

constexpr uint64_t kLumaWeightTag = 0x544C5731;    // "TLW1"
constexpr uint64_t kLevelWeightTag = 0x544C5631;   // "TLV1"
constexpr uint64_t kChromaWeightTag = 0x54435731;  // "TCW1"
constexpr int64_t kFloatBytes = int64_t(sizeof(float));
constexpr float kHalfPi = 1.5707964f;
using namespace temporal_comparison;

// The 3 x 3 box mean with mirrored borders: rows of src into scratch, then
// columns of scratch into dst (which may be src).
class BoxMean3x3 {
public:
    void apply(const float* src, float* scratch, float* dst, int64_t width, int64_t height) {
        setupDirectionalLineFilter(filter_, width, height, 0.0f);
        applyDirectionalLineFilter(filter_, src, scratch, 1);
        setupDirectionalLineFilter(filter_, width, height, kHalfPi);
        applyDirectionalLineFilter(filter_, scratch, dst, 1);
    }

private:
    DirectionalLineFilter filter_;
};

// The soft threshold 2.5 - 2 x / limit, clamped to 0..1: 1 up to 0.75 limit,
// 0 from 1.25 limit.
void softThreshold(const float* x, float* weight, float limit, int64_t n) {
    rowAffineClamp(x, weight, -2.0f / limit, 2.5f, 0.0f, 1.0f, n);
}

int64_t levelArea(const PyramidLayout& layout, int level) {
    return layout.widths[level] * layout.heights[level];
}

// Expands a plane of level `from` to level from - 1 of the layout.
void expandToFinerLevel(const PyramidLayout& layout, int from, const float* src, float* dst) {
    expandLevel2x(src, dst, layout.widths[from], layout.heights[from], layout.oddWidth[from - 1],
                  layout.oddHeight[from - 1]);
}

// Splits difference into the detail bands of levels 0..2 (at their layout
// offsets in detail) and leaves the level-3 low-pass in one of the three
// planes, whose index it returns.
int decomposeBands(const float* difference, const PyramidLayout& layout, float* detail,
                   float* const (&planes)[3]) {
    BoxMean3x3 box;
    const float* src = difference;
    int srcPlane = -1;
    for (int k = 0; k < kDetailLevels; ++k) {
        // The two planes that do not hold src.
        const int a = srcPlane == 0 ? 1 : 0;
        const int b = 3 - a - (srcPlane < 0 ? 2 : srcPlane);
        const int64_t w = layout.widths[k], h = layout.heights[k];
        box.apply(src, planes[a], planes[b], w, h);
        decimateRows2x2(planes[b], planes[a], w, h);
        expandToFinerLevel(layout, k + 1, planes[a], planes[b]);
        subtractRows(src, planes[b], detail + layout.offsets[k], w * h);
        src = planes[a];
        srcPlane = a;
    }
    return srcPlane;
}

}  // namespace

void computeLevelTemporalWeight(const float* band, float* weight, const float* noiseLevel,
                                int64_t width, int64_t height, int level,
                                const PlaneStatistics& stats, float gain,
                                GrowingMemoryStack* stack) {
    const int64_t n = width * height;
    const float threshold =
        kLevelThresholdScale * baseFilterParameters.noiseThresholds[level] * gain + kDivisorGuard;
    const float bandPeak = stats[PlaneStatistics::bandPeakWord(level)];
    float* ratio = nullptr;
    float* scratch = nullptr;
    MemoryStackFrame frame(stack);
    frame.push(kLevelWeightTag, {{ratio, n * kFloatBytes}, {scratch, n * kFloatBytes}});

    rowDivideOffset(band, noiseLevel, ratio, kDivisorGuard, n);
    rowSquare(ratio, ratio, n);
    BoxMean3x3().apply(ratio, scratch, ratio, width, height);
    rowSqrtAbs(ratio, ratio, n);
    softThreshold(ratio, weight, bandPeak * threshold, n);
}

void computeLumaTemporalWeight(const float* difference, const float* noiseMap, float* weight,
                               int64_t width, int64_t height, float thresholdFactor,
                               const PlaneStatistics& stats, GrowingMemoryStack* stack) {
    const PyramidLayout layout = computePyramidLayout(width, height);
    const int64_t planeBytes = width * height * kFloatBytes;
    float* detail = nullptr;
    float* planes[3] = {};
    MemoryStackFrame frame(stack);
    frame.push(kLumaWeightTag, {{detail, 2 * planeBytes},
                                {planes[0], planeBytes},
                                {planes[1], planeBytes},
                                {planes[2], planeBytes}});

    const int lowPass = decomposeBands(difference, layout, detail, planes);
    float* const levelWeight = planes[lowPass == 0 ? 1 : 0];
    float* const product = planes[lowPass == 2 ? 1 : 2];
    const auto weighLevel = [&](const float* band, int k, float gain, float* out) {
        computeLevelTemporalWeight(band, out, noiseMap + layout.offsets[k], layout.widths[k],
                                   layout.heights[k], k, stats, gain, stack);
    };

    // The running product W x W_k alternates between the output plane and
    // `product`, gaining one level of resolution per expansion.
    weighLevel(planes[lowPass], kLowPassLevel, kLowPassGain * thresholdFactor, levelWeight);
    expandToFinerLevel(layout, 3, levelWeight, weight);
    float* running = weight;
    for (int k = kDetailLevels - 1; k >= 0; --k) {
        weighLevel(detail + layout.offsets[k], k, thresholdFactor, levelWeight);
        rowMultiply(running, levelWeight, running, levelArea(layout, k));
        if (k == 0) break;
        float* const finer = running == weight ? product : weight;
        expandToFinerLevel(layout, k, running, finer);
        running = finer;
    }
}

void computeChromaTemporalWeight(const float* difference, float* weight, int64_t width,
                                 int64_t height, float thresholdFactor,
                                 const PlaneStatistics& stats, GrowingMemoryStack* stack) {
    const PyramidLayout layout = computePyramidLayout(width, height);
    const int64_t planeBytes = width * height * kFloatBytes;
    float* a = nullptr;
    float* b = nullptr;
    MemoryStackFrame frame(stack);
    frame.push(kChromaWeightTag, {{a, planeBytes}, {b, planeBytes}});

    decimateRows2x2(difference, a, layout.widths[0], layout.heights[0]);
    decimateRows2x2(a, b, layout.widths[1], layout.heights[1]);
    decimateRows2x2(b, a, layout.widths[2], layout.heights[2]);
    const int64_t cells = levelArea(layout, 3);
    rowAbs(a, a, cells);
    const float bandPeak = stats[PlaneStatistics::bandPeakWord(kLowPassLevel)];
    softThreshold(a, a, (kCellMeanGain * thresholdFactor + kDivisorGuard) * bandPeak, cells);
    expandToFinerLevel(layout, 3, a, b);
    expandToFinerLevel(layout, 2, b, a);
    expandToFinerLevel(layout, 1, a, weight);
}

}  // namespace lumora
