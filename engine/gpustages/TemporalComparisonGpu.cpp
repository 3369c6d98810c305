#include "engine/gpustages/TemporalComparisonGpu.h"

#include "engine/ChannelFilterParameters.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/spatial/PyramidLayout.h"
#include "engine/temporal/TemporalComparison.h"

namespace lumora {

namespace {

using namespace temporal_comparison;

constexpr uint64_t kLumaWeightTag = 0x544C5747;    // "TLWG"
constexpr uint64_t kLevelWeightTag = 0x544C5647;   // "TLVG"
constexpr uint64_t kChromaWeightTag = 0x54435747;  // "TCWG"
constexpr int64_t kFloatBytes = int64_t(sizeof(float));
constexpr int32_t kBoxRadius = 1;

// Bytes of a device plane of n floats, whole groups of four so that the
// four-sample kernels never reach past it.
int64_t planeBytes(int64_t n) {
    return ((n + 3) / 4) * 4 * kFloatBytes;
}

GpuBufferView offsetView(const GpuBufferView& view, int64_t elements) {
    return {view.buffer, int32_t(view.elementOffset + elements)};
}

uint64_t levelArea(const PyramidLayout& layout, int level) {
    return uint64_t(layout.widths[level] * layout.heights[level]);
}

// The 3 x 3 box mean with mirrored borders: rows of src into scratch, then
// columns of scratch into dst.
void boxMean3x3(const GpuBufferView& src, const GpuBufferView& scratch, const GpuBufferView& dst,
                int64_t width, int64_t height) {
    src.boxMeanRows(scratch, width, int32_t(height), kBoxRadius);
    scratch.boxMeanColumns(dst, uint64_t(width), uint64_t(height), kBoxRadius);
}

// Expands a plane of level `from` to level from - 1 of the layout.
void expandToFinerLevel(const PyramidLayout& layout, int from, const GpuBufferView& src,
                        const GpuBufferView& dst) {
    src.expand2x(dst, uint64_t(layout.widths[from]), int32_t(layout.heights[from]),
                 layout.oddWidth[from - 1] != 0, layout.oddHeight[from - 1] != 0);
}

void reduceLevel(const PyramidLayout& layout, int from, const GpuBufferView& src,
                 const GpuBufferView& dst) {
    src.reduce2x2(dst, int32_t(layout.widths[from]), int32_t(layout.heights[from]));
}

// As the CPU form: the detail bands of levels 0..2 at their layout offsets in
// detail, the level-3 low-pass left in the plane whose index is returned.
int decomposeBands(const GpuBufferView& difference, const PyramidLayout& layout,
                   const GpuBufferView& detail, const GpuBufferView (&planes)[3]) {
    GpuBufferView src = difference;
    int srcPlane = -1;
    for (int k = 0; k < kDetailLevels; ++k) {
        const int a = srcPlane == 0 ? 1 : 0;
        const int b = 3 - a - (srcPlane < 0 ? 2 : srcPlane);
        const int64_t w = layout.widths[k], h = layout.heights[k];
        boxMean3x3(src, planes[a], planes[b], w, h);
        reduceLevel(layout, k, planes[b], planes[a]);
        expandToFinerLevel(layout, k + 1, planes[a], planes[b]);
        src.subtract(planes[b], offsetView(detail, layout.offsets[k]), uint64_t(w * h));
        src = planes[a];
        srcPlane = a;
    }
    return srcPlane;
}

}  // namespace

void computeLevelTemporalWeightGpu(const GpuBufferView& band, const GpuBufferView& weight,
                                   const GpuBufferView& noiseLevel, int64_t width, int64_t height,
                                   int level, const PlaneStatistics& stats, float gain,
                                   GrowingMemoryStack* deviceStack) {
    const int64_t n = width * height;
    const float threshold =
        kLevelThresholdScale * baseFilterParameters.noiseThresholds[level] * gain + kDivisorGuard;
    const float bandPeak = stats[PlaneStatistics::bandPeakWord(level)];
    GpuBufferView ratio, scratch;
    MemoryStackFrame frame(deviceStack);
    frame.pushDevice(kLevelWeightTag, {{&ratio, planeBytes(n)}, {&scratch, planeBytes(n)}});

    band.divideRegularized(noiseLevel, ratio, kDivisorGuard, uint64_t(n));
    ratio.square(ratio, uint64_t(n));
    boxMean3x3(ratio, scratch, ratio, width, height);
    ratio.sqrtAbs(ratio, uint64_t(n));
    ratio.scaleOffsetClamp(weight, -2.0f / (bandPeak * threshold), 2.5f, 0.0f, 1.0f, uint64_t(n));
}

void computeLumaTemporalWeightGpu(const GpuBufferView& difference, const GpuBufferView& noiseMap,
                                  const GpuBufferView& weight, int64_t width, int64_t height,
                                  float thresholdFactor, const PlaneStatistics& stats,
                                  GrowingMemoryStack* deviceStack) {
    const PyramidLayout layout = computePyramidLayout(width, height);
    const int64_t n = width * height;
    GpuBufferView detail;
    GpuBufferView planes[3];
    MemoryStackFrame frame(deviceStack);
    frame.pushDevice(kLumaWeightTag, {{&detail, planeBytes(2 * n)},
                                      {&planes[0], planeBytes(n)},
                                      {&planes[1], planeBytes(n)},
                                      {&planes[2], planeBytes(n)}});

    const int lowPass = decomposeBands(difference, layout, detail, planes);
    const GpuBufferView levelWeight = planes[lowPass == 0 ? 1 : 0];
    const GpuBufferView product = planes[lowPass == 2 ? 1 : 2];
    const auto weighLevel = [&](const GpuBufferView& band, int k, float gain,
                                const GpuBufferView& out) {
        computeLevelTemporalWeightGpu(band, out, offsetView(noiseMap, layout.offsets[k]),
                                      layout.widths[k], layout.heights[k], k, stats, gain,
                                      deviceStack);
    };

    // The running product alternates between the output and `product`.
    weighLevel(planes[lowPass], kLowPassLevel, kLowPassGain * thresholdFactor, levelWeight);
    expandToFinerLevel(layout, kLowPassLevel, levelWeight, weight);
    GpuBufferView running = weight;
    for (int k = kDetailLevels - 1; k >= 0; --k) {
        weighLevel(offsetView(detail, layout.offsets[k]), k, thresholdFactor, levelWeight);
        running.multiply(levelWeight, running, levelArea(layout, k));
        if (k == 0) break;
        const bool inOutput =
            running.buffer == weight.buffer && running.elementOffset == weight.elementOffset;
        const GpuBufferView finer = inOutput ? product : weight;
        expandToFinerLevel(layout, k, running, finer);
        running = finer;
    }
}

void computeChromaTemporalWeightGpu(const GpuBufferView& difference, const GpuBufferView& weight,
                                    int64_t width, int64_t height, float thresholdFactor,
                                    const PlaneStatistics& stats, GrowingMemoryStack* deviceStack) {
    const PyramidLayout layout = computePyramidLayout(width, height);
    const int64_t n = width * height;
    GpuBufferView a, b;
    MemoryStackFrame frame(deviceStack);
    frame.pushDevice(kChromaWeightTag, {{&a, planeBytes(n)}, {&b, planeBytes(n)}});

    reduceLevel(layout, 0, difference, a);
    reduceLevel(layout, 1, a, b);
    reduceLevel(layout, 2, b, a);
    const uint64_t cells = levelArea(layout, kLowPassLevel);
    a.absoluteValue(a, cells);
    const float bandPeak = stats[PlaneStatistics::bandPeakWord(kLowPassLevel)];
    const float limit = (kCellMeanGain * thresholdFactor + kDivisorGuard) * bandPeak;
    a.scaleOffsetClamp(a, -2.0f / limit, 2.5f, 0.0f, 1.0f, cells);
    expandToFinerLevel(layout, 3, a, b);
    expandToFinerLevel(layout, 2, b, a);
    expandToFinerLevel(layout, 1, a, weight);
}

}  // namespace lumora
