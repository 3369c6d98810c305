#include "engine/spatial/NoiseMaps.h"

#include <algorithm>

#include "engine/FilterEngine.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"
#include "engine/image/ColourModelConverter.h"
#include "engine/kernels/AnalysisRowKernels.h"
#include "engine/kernels/PyramidRows.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/kernels/RowPrimitivesScalar.h"
#include "engine/spatial/PyramidLayout.h"

namespace lumora {

namespace {

constexpr uint64_t kNoiseMapsTag = 0x4E4D4150;  // "NMAP"

// The RGB brightness planes (and the temporal factor plane) of one pyramid level.
struct LevelPlanes {
    float* rgb[3];
    float* factor;
};

void readModelWeights(int32_t colourModel, float (&m)[3][3]) {
    colourModelConverters.noiseVarianceWeights[colourModel](
        &m[0][0], &m[0][1], &m[0][2], &m[1][0], &m[1][1], &m[1][2], &m[2][0], &m[2][1], &m[2][2]);
}

}  // namespace

void computeChannelNoiseWeights(const float (&modelWeights)[3][3], const float (&scales)[3],
                                float (&weights)[3][3]) {
    const float squares[3] = {scales[0] * scales[0], scales[1] * scales[1], scales[2] * scales[2]};
    for (int m = 0; m < 3; ++m) {
        const float terms[3] = {modelWeights[m][0] * squares[0], modelWeights[m][1] * squares[1],
                                modelWeights[m][2] * squares[2]};
        const float sum = terms[0] + terms[1] + terms[2];
        for (int c = 0; c < 3; ++c) weights[m][c] = terms[c] / sum;
    }
}

namespace scalar {
void mixChannelVariances(const uint8_t* r, const uint8_t* g, const uint8_t* b, const float* tableR,
                         const float* tableG, const float* tableB, const float (&weights)[3],
                         float* variance, int64_t n) {
    for (int64_t p = 0; p < n; ++p) {
        variance[p] =
            weights[0] * tableR[r[p]] + weights[1] * tableG[g[p]] + weights[2] * tableB[b[p]];
    }
}
}  // namespace scalar

void mixChannelVariances(const uint8_t* r, const uint8_t* g, const uint8_t* b, const float* tableR,
                         const float* tableG, const float* tableB, const float (&weights)[3],
                         float* variance, int64_t n) {
    int64_t done = 0;
#if LUMORA_SIMD_SSE2
    if (activeSimdLevel() >= SimdLevel::avx2) {
        done = n - n % 8;
        avx2::mixChannelVariances(r, g, b, tableR, tableG, tableB, weights, variance, done);
    }
#endif
    scalar::mixChannelVariances(r + done, g + done, b + done, tableR, tableG, tableB, weights,
                                variance + done, n - done);
}

namespace {

// Row `row` (width samples) of the noise deviation of a plane of n samples:
// the mixed variance, its root as rowSqrtAbs takes it over the whole plane
// (the estimate in its vector body, the exact root on the rest), times the
// temporal factor where there is one.
void noiseDeviationRow(const uint8_t* const (&indexes)[3], const float* const (&tables)[3],
                       const float (&weights)[3], const float* factor, int64_t row, int64_t width,
                       int64_t n, float* d) {
    const int64_t start = row * width;
    mixChannelVariances(indexes[0] + start, indexes[1] + start, indexes[2] + start, tables[0],
                        tables[1], tables[2], weights, d, width);
    const int64_t estimated = std::clamp<int64_t>(n - n % 8 - start, 0, width);
    rowSqrtAbsEstimate(d, d, estimated);
    scalar::rowSqrtAbs(d + estimated, d + estimated, width - estimated);
    if (factor != nullptr) rowMultiply(d, factor + start, d, width);
}

}  // namespace

void FilterEngine::computeNoiseMaps(const float* r, const float* g, const float* b, int64_t width,
                                    int64_t height, const float* temporalNoiseFactor, float* out0,
                                    float* out1, float* out2, int64_t firstBand, int64_t levelCount,
                                    GrowingMemoryStack* stack) const {
    float modelWeights[3][3];
    readModelWeights(currentProfile->analysis.colourModel, modelWeights);
    const PyramidLayout layout = computePyramidLayout(width, height);
    float* const outputs[3] = {out0, out1, out2};

    // Decimation cannot run in place, so the levels alternate between a set
    // of quarter-size planes (levels 1, 3) and one of sixteenth-size planes.
    const int64_t quarter = width * height / 4;
    const int64_t sixteenth = quarter / 4;
    const int64_t quarterBytes = quarter * int64_t(sizeof(float));
    const int64_t sixteenthBytes = sixteenth * int64_t(sizeof(float));
    const bool withFactor = temporalNoiseFactor != nullptr;
    LevelPlanes odd{}, even{};
    float* variance;
    uint8_t* indexes[3];
    MemoryStackFrame frame(stack);
    frame.push(kNoiseMapsTag, {{odd.rgb[0], quarterBytes},
                               {odd.rgb[1], quarterBytes},
                               {odd.rgb[2], quarterBytes},
                               {odd.factor, withFactor ? quarterBytes : 0},
                               {even.rgb[0], sixteenthBytes},
                               {even.rgb[1], sixteenthBytes},
                               {even.rgb[2], sixteenthBytes},
                               {even.factor, withFactor ? sixteenthBytes : 0},
                               {variance, quarterBytes},
                               {indexes[0], quarter},
                               {indexes[1], quarter},
                               {indexes[2], quarter}});

    LevelPlanes current{{const_cast<float*>(r), const_cast<float*>(g), const_cast<float*>(b)},
                        const_cast<float*>(temporalNoiseFactor)};
    for (int64_t i = 0; i < levelCount; ++i) {
        const LevelPlanes& next = (i % 2 == 0) ? odd : even;
        const int64_t w = layout.widths[i], h = layout.heights[i];
        const int64_t n = layout.areas[i + 1];
        for (int c = 0; c < 3; ++c) {
            decimateRows2x2(current.rgb[c], next.rgb[c], w, h);
            floatToBytes(next.rgb[c], indexes[c], n);
        }
        if (withFactor) decimateRows2x2(current.factor, next.factor, w, h);

        const int64_t band = firstBand + i;
        const float scales[3] = {
            currentProfile->analysis.planeStats[0][PlaneStatistics::bandPeakWord(int(band))],
            currentProfile->analysis.planeStats[1][PlaneStatistics::bandPeakWord(int(band))],
            currentProfile->analysis.planeStats[2][PlaneStatistics::bandPeakWord(int(band))]};
        float weights[3][3];
        computeChannelNoiseWeights(modelWeights, scales, weights);

        const int64_t coarseWidth = layout.widths[i + 1];
        for (int m = 0; m < 3; ++m) {
            if (outputs[m] == nullptr) continue;
            if (RowExpansion::handles(coarseWidth)) {
                // Each row of the deviation expanded as soon as it is made.
                const uint8_t* const rows[3] = {indexes[0], indexes[1], indexes[2]};
                const float* const tables[3] = {noiseTables[0][band], noiseTables[1][band],
                                                noiseTables[2][band]};
                float* out = outputs[m] + layout.offsets[i];
                RowExpansion::run(
                    coarseWidth, layout.heights[i + 1], layout.oddWidth[i], layout.oddHeight[i],
                    [&](int64_t r, float* scratch) {
                        noiseDeviationRow(rows, tables, weights[m],
                                          withFactor ? next.factor : nullptr, r, coarseWidth, n,
                                          scratch);
                        return static_cast<const float*>(scratch);
                    },
                    [&](int64_t y) { return out + y * w; }, [](int64_t, const float*) {});
                continue;
            }
            mixChannelVariances(indexes[0], indexes[1], indexes[2], noiseTables[0][band],
                                noiseTables[1][band], noiseTables[2][band], weights[m], variance,
                                n);
            rowSqrtAbs(variance, variance, n);
            if (withFactor) rowMultiply(variance, next.factor, variance, n);
            expandLevel2x(variance, outputs[m] + layout.offsets[i], layout.widths[i + 1],
                          layout.heights[i + 1], layout.oddWidth[i], layout.oddHeight[i]);
        }
        current = next;
    }
}

}  // namespace lumora
