#include "profiles/ProfileRatings.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/image/ColourModelConverter.h"
#include "engine/image/Image.h"
#include "profiles/NoiseLevelTableEdits.h"
#include "profiles/UniformAreaSearch.h"

namespace lumora {

namespace {

constexpr float kRampShape = -0.25f;  // makes clampedRamp the ramp 2.5 - 2 x / w

float ramp(float x, float w) {
    return clampedRamp(x, w, kRampShape);
}

// The colour model of a profile, as an index the model tables can take.
int32_t modelIndex(int32_t colourModel) {
    return colourModel >= cmRgb && colourModel <= cmLumaMean ? colourModel : cmLumaRec601;
}

float levelEntryScore(const NoiseLevelEntry& entry) {
    if (entry.tooHigh || entry.clippedMeasurement) return -1.0f / 27.0f;
    if (entry.level == 0.0f) return -1.0f / 81.0f;
    if (entry.measurementCount != 0) return 1.0f / 27.0f;
    if (entry.estimated) return 1.0f / 81.0f;
    return 0.0f;
}

// Colour-difference channels matter half as much to the ratings.
float weightedUniformity(const PlaneStatistics& stats, bool lumaLike) {
    const float u = statisticsUniformity(stats, lumaLike);
    return lumaLike ? u : 0.5f * u + 0.5f;
}

bool isUnmeasured(float word) {
    return !(word >= 0.0f);
}

}  // namespace

int64_t areaSizeClass(int64_t width, int64_t height) {
    int64_t sizeClass = 0;
    for (int64_t side : areaSizes) {
        if (width < side || height < side) break;
        ++sizeClass;
    }
    return sizeClass;
}

float clampedRamp(float a, float b, float c) {
    if (b == 0.0f) return a * c > 0.0f ? 1.0f : 0.0f;
    const float v = a * 0.5f / b / c + (c - 1.0f) * 0.5f / c;
    if (!(v > 0.0f)) return 0.0f;  // also NaN
    return std::min(v, 1.0f);
}

float statisticsUniformity(const PlaneStatistics& stats, bool lumaLike) {
    const float firstThreshold = lumaLike ? 0.75f : 1.5f;
    const float peakRatioLimit = lumaLike ? 2.5f : 5.0f;
    float u = 1.0f;
    for (int L = 1; L <= 3; ++L) {
        const float peak = stats[PlaneStatistics::bandPeakWord(L)];
        if (isUnmeasured(peak)) break;
        float threshold = firstThreshold;
        for (int k = 1; k <= 7; ++k) {
            const float v = stats[PlaneStatistics::amplitudeVariationWord(L, k)];
            if (isUnmeasured(v)) break;
            u *= ramp(v, threshold);
            threshold /= 1.5f;
        }
        u *= ramp(peak / stats[PlaneStatistics::bandMeanWord(L)], peakRatioLimit);
    }
    return u;
}

float fineTuningRating(const NoiseLevelTables& tables) {
    float sum = 0.0f;
    for (const NoiseLevelTable& table : tables.tables) {
        for (const NoiseLevelEntry& entry : table) sum += levelEntryScore(entry);
    }
    return std::max(0.0f, sum);
}

float qualityRating(const NoiseProfile& profile) {
    const ProfileAnalysis& analysis = profile.analysis;
    if (!analysis.built) return 0.0f;
    const float tableScore = fineTuningRating(profile.levelTables);
    const int32_t model = modelIndex(analysis.colourModel);
    float product = 1.0f;
    for (int k = 0; k < 3; ++k) {
        const bool lumaLike = lumaLikeChannels[model][k] != 0;
        product *= weightedUniformity(analysis.planeStats[3 + k], lumaLike) + 0.5f;
    }
    float q = float(analysis.areaClass) * 0.25f * (0.5f * tableScore + 0.5f) *
              ((product + 0.25f) / 3.625f);
    for (uint8_t clipped : analysis.clipped) {
        if (clipped) q *= 0.5f;
    }
    return q;
}

void computeNoiseLevels(const NoiseProfile& profile, float& overall, float band[4], float& channel0,
                        float& channel1, float& channel2) {
    const ProfileAnalysis& analysis = profile.analysis;
    const NoiseLevelTables& tables = profile.levelTables;
    float m[3][4];
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 4; ++i)
            m[c][i] = analysis.planeStats[c][PlaneStatistics::bandMeanWord(i)];
    }
    // g2[c][b][i]: squared noise of plane c, bin b, band i.
    float g2[3][kBrightnessBins][4];
    for (int c = 0; c < 3; ++c) {
        for (int b = 0; b < kBrightnessBins; ++b) {
            const NoiseLevelEntry& e = tables.tables[c][b];
            for (int i = 0; i < 4; ++i) {
                const float g = m[c][i] * e.bandFactors[i] * e.level;
                g2[c][b][i] = g * g;
            }
        }
    }
    float total = 0.0f;
    for (int i = 0; i < 4; ++i) {
        float sum = 0.0f;
        for (int b = 0; b < kBrightnessBins; ++b) sum += g2[0][b][i] + g2[1][b][i] + g2[2][b][i];
        band[i] = std::sqrt(sum / 9.0f);
        total += sum;
    }
    overall = std::sqrt(total / 9.0f);

    float w[3][3];
    colourModelConverters.noiseVarianceWeights[modelIndex(analysis.colourModel)](
        &w[0][0], &w[0][1], &w[0][2], &w[1][0], &w[1][1], &w[1][2], &w[2][0], &w[2][1], &w[2][2]);
    float channel[3];
    for (int k = 0; k < 3; ++k) {
        float sum = 0.0f;
        for (int i = 0; i < 4; ++i) {
            const float p = analysis.planeStats[3 + k][PlaneStatistics::bandMeanWord(i)];
            const float reference = w[k][0] * m[0][i] * m[0][i] + w[k][1] * m[1][i] * m[1][i] +
                                    w[k][2] * m[2][i] * m[2][i];
            // An unbuilt profile has no band noise: its bands add nothing.
            if (!(reference > 0.0f)) continue;
            for (int b = 0; b < kBrightnessBins; ++b) {
                const float mixed =
                    w[k][0] * g2[0][b][i] + w[k][1] * g2[1][b][i] + w[k][2] * g2[2][b][i];
                sum += mixed * p * p / reference;
            }
        }
        channel[k] = std::sqrt(sum / 9.0f);
    }
    const float t =
        std::sqrt(channel[0] * channel[0] + channel[1] * channel[1] + channel[2] * channel[2]);
    if (t != 0.0f) {
        for (float& value : channel) value *= overall / t;
    }
    channel0 = channel[0];
    channel1 = channel[1];
    channel2 = channel[2];
}

void testAreaUniformity(FilterEngine& engine, const Image& area, bool& uniform0, bool& uniform1,
                        bool& uniform2) {
    bool* results[3] = {&uniform0, &uniform1, &uniform2};
    for (bool* r : results) *r = true;
    const int64_t levels = areaSizeClass(area.width, area.height);
    if (levels == 0) return;

    const int64_t n = area.width * area.height;
    std::vector<float> planes[3];
    for (std::vector<float>& plane : planes) plane.resize(static_cast<size_t>(n));
    area.toFloatPlanes(planes[0].data(), planes[1].data(), planes[2].data());
    const int32_t model =
        modelIndex(engine.currentProfile ? engine.currentProfile->analysis.colourModel
                                         : int32_t(cmLumaRec601));
    colourModelConverters.forward[model](planes[0].data(), planes[1].data(), planes[2].data(),
                                         planes[0].data(), planes[1].data(), planes[2].data(), n);
    for (int k = 0; k < 3; ++k) {
        PlaneStatistics stats;
        measureBandEnergy(planes[k].data(), area.width, area.height, &stats, levels);
        *results[k] = statisticsUniformity(stats, lumaLikeChannels[model][k] != 0) > 0.5f;
    }
}

}  // namespace lumora
