#include "engine/gpustages/NoiseMapsGpu.h"

#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/image/ColourModelConverter.h"
#include "engine/spatial/NoiseMaps.h"
#include "engine/spatial/PyramidLayout.h"
#include "gpu/FilterKernelSet.h"
#include "gpu/GPUError.h"
#include "gpu/GpuBufferView.h"
#include "gpu/GpuDeviceManager.h"
#include "gpu/KernelSetTable.h"

namespace lumora {

namespace {

constexpr uint64_t kNoiseMapsGpuTag = 0x4E4D4750;  // "NMGP"
constexpr int64_t kFloatBytes = int64_t(sizeof(float));

// The RGB brightness planes (and the temporal factor plane) of one level.
struct DeviceLevelPlanes {
    GpuBufferView rgb[3];
    GpuBufferView factor;
};

FilterKernelSet& currentFilterSet() {
    if (gpuDeviceManager == nullptr) {
        throw GPUError(GPUError::kNoDevice, false, gekNotInitialized);
    }
    FilterKernelSet* set = filterKernelSet(gpuDeviceManager->getCurrentApiKind());
    if (set == nullptr) throw GPUError(GPUError::kNoDevice, false, gekNotInitialized);
    return *set;
}

GpuBufferView offsetBy(const GpuBufferView& view, int64_t elements) {
    return {view.buffer, int32_t(view.elementOffset + elements)};
}

}  // namespace

void uploadNoiseTablesGpu(const FilterEngine& engine) {
    FilterKernelSet& set = currentFilterSet();
    for (int32_t c = 0; c < FilterEngine::kModelChannels; ++c) {
        set.uploadConstantTable(&engine.noiseTables[c][0][0], c, sizeof engine.noiseTables[c]);
    }
}

void noiseMapKernelWeights(const FilterEngine& engine, int64_t band, float (&weights)[9]) {
    const NoiseProfile& profile = *engine.currentProfile;
    float m[3][3];
    colourModelConverters.noiseVarianceWeights[profile.analysis.colourModel](
        &m[0][0], &m[0][1], &m[0][2], &m[1][0], &m[1][1], &m[1][2], &m[2][0], &m[2][1], &m[2][2]);
    const int word = PlaneStatistics::bandPeakWord(int(band));
    const float scales[3] = {profile.analysis.planeStats[0][word],
                             profile.analysis.planeStats[1][word],
                             profile.analysis.planeStats[2][word]};
    float channel[3][3];
    computeChannelNoiseWeights(m, scales, channel);
    for (int c = 0; c < 3; ++c) {
        for (int model = 0; model < 3; ++model) weights[3 * c + model] = channel[model][c];
    }
}

void FilterEngine::computeNoiseMapsGpu(const GpuBufferView& r, const GpuBufferView& g,
                                       const GpuBufferView& b, int64_t width, int64_t height,
                                       const GpuBufferView* temporalNoiseFactor,
                                       const GpuBufferView* out0, const GpuBufferView* out1,
                                       const GpuBufferView* out2, int64_t firstBand,
                                       int64_t levelCount, GrowingMemoryStack* slotStack) const {
    const PyramidLayout layout = computePyramidLayout(width, height);
    const GpuBufferView* const outputs[3] = {out0, out1, out2};

    // As on the host, the levels alternate between quarter-size planes
    // (levels 1, 3) and sixteenth-size planes, as reduction cannot run in place.
    const int64_t quarterBytes = width * height / 4 * kFloatBytes;
    const int64_t sixteenthBytes = width * height / 16 * kFloatBytes;
    const bool withFactor = temporalNoiseFactor != nullptr;
    DeviceLevelPlanes odd{}, even{};
    // The kernel writes the variances of all three model channels.
    GpuBufferView variance[3];
    MemoryStackFrame frame(slotStack);
    frame.pushDevice(kNoiseMapsGpuTag, {{&odd.rgb[0], quarterBytes},
                                        {&odd.rgb[1], quarterBytes},
                                        {&odd.rgb[2], quarterBytes},
                                        {&odd.factor, withFactor ? quarterBytes : 0},
                                        {&even.rgb[0], sixteenthBytes},
                                        {&even.rgb[1], sixteenthBytes},
                                        {&even.rgb[2], sixteenthBytes},
                                        {&even.factor, withFactor ? sixteenthBytes : 0},
                                        {&variance[0], quarterBytes},
                                        {&variance[1], quarterBytes},
                                        {&variance[2], quarterBytes}});

    DeviceLevelPlanes current{{r, g, b}, withFactor ? *temporalNoiseFactor : GpuBufferView{}};
    for (int64_t i = 0; i < levelCount; ++i) {
        const DeviceLevelPlanes& next = (i % 2 == 0) ? odd : even;
        const int32_t w = int32_t(layout.widths[i]), h = int32_t(layout.heights[i]);
        const uint64_t n = uint64_t(layout.areas[i + 1]);
        for (int c = 0; c < 3; ++c) current.rgb[c].reduce2x2(next.rgb[c], w, h);
        if (withFactor) current.factor.reduce2x2(next.factor, w, h);

        const int64_t band = firstBand + i;
        float weights[9];
        noiseMapKernelWeights(*this, band, weights);
        next.rgb[0].buildNoiseMaps(next.rgb[1], next.rgb[2], variance[0], variance[1], variance[2],
                                   weights, int32_t(band), n);
        for (int m = 0; m < 3; ++m) {
            if (outputs[m] == nullptr) continue;
            variance[m].sqrtAbs(variance[m], n);
            if (withFactor) variance[m].multiply(next.factor, variance[m], n);
            variance[m].expand2x(offsetBy(*outputs[m], layout.offsets[i]),
                                 uint64_t(layout.widths[i + 1]), int32_t(layout.heights[i + 1]),
                                 layout.oddWidth[i] != 0, layout.oddHeight[i] != 0);
        }
        current = next;
    }
}

}  // namespace lumora
