#include "engine/spatial/DerivedFilterTables.h"

#include <algorithm>
#include <cmath>

#include "engine/FilterEngine.h"
#include "engine/ProfileUsability.h"

namespace lumora {

namespace {

constexpr int kDirectionCounts[3] = {0, 4, 8};

// The largest noise the filter judges by, times its threshold, on the
// 0..255 scale. No band of a plane shows a larger amplitude than 510 (twice
// the full scale), so from here on all of a band is judged noise anyway. A
// larger product (a level near the top of its range, an adaptive factor
// measured against a level near 0, the largest thresholds) changes no
// judgement, but would scale the estimate the filter takes from a sample's
// neighbours into blotches, or overflow to infinity and turn the frame
// black: the table holds it here.
constexpr float kLargestJudgedNoise = 1024.0f;
// Below it a threshold judges nothing as noise: the band rule adds it to
// every threshold to keep its divisions defined.
constexpr float kThresholdRegularizer = 0.0001f;

// The largest threshold a model channel applies to band k; 1 for tables
// built before there are settings to filter with.
float largestThreshold(const BaseFilterParameters* base, const FilterSettings* s, int k) {
    if (base == nullptr || s == nullptr) return 1.0f;
    const float channel =
        std::max({s->channelNoiseLevels[0], s->channelNoiseLevels[1], s->channelNoiseLevels[2]});
    return s->noiseLevels[k] * channel * base->noiseThresholds[k] + kThresholdRegularizer;
}

// The profile's own rule for a statistic the filter divides by.
bool usableDivisor(float v) {
    return usableBandStatistic(v);
}

// Every statistic that one channel's filter divides by, for bandCount bands
// of its direction set.
bool modelPlaneStatisticsUsable(const PlaneStatistics& s, const ChannelFilterParameters& p) {
    const int directionSet = int(p.directionSet);
    // Only a damaged settings record (lowQuality neither 0 nor 1) leaves the table.
    if (p.directionSet < 0 || p.directionSet > 2) return false;
    for (int band = 0; band < p.bandCount; ++band) {
        if (!usableDivisor(s[PlaneStatistics::bandPeakWord(band)])) return false;
        if (directionSet == 0) continue;
        for (int d = 0; d < kDirectionCounts[directionSet]; ++d) {
            if (!usableDivisor(s[PlaneStatistics::directionalPeakWord(directionSet, band, d)])) {
                return false;
            }
        }
        if (!usableDivisor(s[PlaneStatistics::residualPeakWord(directionSet, band)])) return false;
        if (p.secondaryNoiseTest == 1 &&
            !usableDivisor(s[PlaneStatistics::coarseResidualPeakWord(directionSet, band)])) {
            return false;
        }
    }
    return true;
}

bool levelTablesUsable(const NoiseLevelTables& tables) {
    for (const auto& channel : tables.tables) {
        for (const NoiseLevelEntry& entry : channel) {
            if (!usableNoiseLevel(entry.level)) return false;
            for (float factor : entry.bandFactors) {
                if (!usableBandFactor(factor)) return false;
            }
        }
    }
    return true;
}

}  // namespace

void interpolateNoiseTable(const NoiseLevelEntry (&entries)[kBrightnessBins], int band,
                           float factor, float largestDeviation, float* table257) {
    for (int j = 0; j < FilterEngine::kBrightnessEntries; ++j) {
        const float e = float(j) * 0.03125f;
        const int b = std::min(int(e), 7);
        const float g0 = entries[b].level * entries[b].bandFactors[band];
        const float g1 = entries[b + 1].level * entries[b + 1].bandFactors[band];
        const float v = g0 + (e - float(b)) * (g1 - g0);
        const float deviation = std::min(v * factor, largestDeviation);
        table257[j] = deviation * deviation;
    }
}

float temporalWeightForRadius(int64_t radius) {
    if (radius < 1) return 0.0f;
    // 1.2800001f is one unit above the float nearest to 1.28.
    return std::sqrt(float(radius) * 1.2800001f + 1.0f) / float(2 * radius + 1);
}

void FilterEngine::buildNoiseTables(float factor0, float factor1, float factor2) {
    const float factors[kModelChannels] = {factor0, factor1, factor2};
    for (int k = 0; k < kBands; ++k) {
        const float threshold = largestThreshold(baseParameters, filterSettings, k);
        for (int c = 0; c < kModelChannels; ++c) {
            const float peak =
                currentProfile->analysis.planeStats[c][PlaneStatistics::bandPeakWord(k)];
            interpolateNoiseTable(currentProfile->levelTables.tables[c], k, factors[c],
                                  kLargestJudgedNoise / (threshold * peak), noiseTables[c][k]);
        }
    }
}

void FilterEngine::deriveParameters(float temporalWeight) {
    const FilterSettings& s = *filterSettings;
    const int32_t model = currentProfile->analysis.colourModel;
    for (int c = 0; c < kModelChannels; ++c) {
        ChannelFilterParameters& p = channelParameters[c];
        p = *baseParameters;
        for (int k = 0; k < kBands; ++k) {
            p.noiseThresholds[k] =
                s.noiseLevels[k] * s.channelNoiseLevels[c] * p.noiseThresholds[k];
            p.reductionAmounts[k] =
                s.channelReductionAmounts[c] * s.reductionAmounts[k] * p.reductionAmounts[k];
            p.sharpeningScales[k] = s.sharpeningScale * p.sharpeningScales[k];
            p.sharpeningAmounts[k] =
                float(s.channelSharpening[c]) * s.sharpeningAmounts[k] * p.sharpeningAmounts[k];
        }
        p.aggressiveSharpening = s.aggressiveSharpening;
        p.smoothEdges = s.smoothEdges;
        p.secondaryNoiseTest = s.secondaryNoiseTest;
        p.highResolution = s.highResolution;
        p.bandCount = s.veryLowFrequency == 1 ? 4 : 3;
        // A model outside the table (a damaged profile) reads nothing out of
        // bounds; profileCanFilter refuses such a profile anyway.
        const bool lumaLike =
            model < cmRgb || model > cmLumaMean || lumaLikeChannels[model][c] == 1;
        p.directionSet = lumaLike ? 2 : 1 - int64_t(s.lowQuality);
        p.temporalWeight = temporalWeight;
    }
}

bool FilterEngine::profileCanFilter() const {
    const ProfileAnalysis& analysis = currentProfile->analysis;
    if (analysis.colourModel < cmRgb || analysis.colourModel > cmLumaMean) return false;
    if (!levelTablesUsable(currentProfile->levelTables)) return false;
    const int levels = filterSettings->veryLowFrequency == 1 ? 4 : 3;
    for (int plane = 0; plane < 3; ++plane) {
        for (int band = 0; band < levels; ++band) {
            if (!usableDivisor(analysis.planeStats[plane][PlaneStatistics::bandPeakWord(band)])) {
                return false;
            }
        }
    }
    for (int c = 0; c < kModelChannels; ++c) {
        if (!modelPlaneStatisticsUsable(analysis.planeStats[3 + c], channelParameters[c])) {
            return false;
        }
    }
    return true;
}

}  // namespace lumora
