#include "engine/ProfileUsability.h"

#include <cmath>
#include <string>

#include "engine/NoiseProfile.h"
#include "engine/ValueRefusal.h"

namespace lumora {

namespace {

constexpr const char* kProfile = "noise profile";
constexpr int32_t kColourModels = 3;
constexpr int32_t kAreaClassMaximum = 4;
constexpr int kLevels = 4;
// Directions of the sets that have any; set 0 has none and its words stay -1.
constexpr int kDirectionCounts[3] = {0, 4, 8};
constexpr float kNotMeasured = -1.0f;

bool within(float v, float minimum, float maximum) {
    return v >= minimum && v <= maximum;  // NaN never lies within
}

std::string wordFault(const std::string& plane, int word, float v, const std::string& why) {
    return refusedValue(std::string(kProfile) + " " + plane + " word " + std::to_string(word), v,
                        why);
}

std::string finiteFault(const std::string& name, const float* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return wordFault(name, i, values[i], "");
    }
    return {};
}

std::string flagFault(const std::string& name, const uint8_t* flags, int count) {
    for (int i = 0; i < count; ++i) {
        if (flags[i] <= 1) continue;
        return refusedFlag(std::string(kProfile) + " " + (count > 1 ? indexedField(name, i) : name),
                           flags[i]);
    }
    return {};
}

std::string statisticFault(const std::string& plane, const PlaneStatistics& s, int word) {
    if (usableBandStatistic(s[word])) return {};
    return wordFault(plane, word, s[word],
                     notWithin(kSmallestBandStatistic, kLargestBandStatistic));
}

// The words of one level of a built plane that the filter and its adaptive
// analysis read: band mean and peak, the spreads, and the peaks of both
// direction sets that have directions.
std::string levelFault(const std::string& plane, const PlaneStatistics& s, int L) {
    for (int word : {PlaneStatistics::bandMeanWord(L), PlaneStatistics::bandPeakWord(L)}) {
        if (std::string fault = statisticFault(plane, s, word); !fault.empty()) return fault;
    }
    for (int k = 0; k < 8; ++k) {
        const int word = PlaneStatistics::amplitudeVariationWord(L, k);
        const float v = s[word];
        if (v == kNotMeasured || within(v, 0.0f, kLargestAmplitudeVariation)) continue;
        return wordFault(plane, word, v,
                         ", neither -1 nor within 0.." + valueText(kLargestAmplitudeVariation));
    }
    for (int D = 1; D <= 2; ++D) {
        for (int d = 0; d < kDirectionCounts[D]; ++d) {
            const std::string fault =
                statisticFault(plane, s, PlaneStatistics::directionalPeakWord(D, L, d));
            if (!fault.empty()) return fault;
        }
        for (int word : {PlaneStatistics::residualPeakWord(D, L),
                         PlaneStatistics::coarseResidualPeakWord(D, L)}) {
            if (std::string fault = statisticFault(plane, s, word); !fault.empty()) return fault;
        }
    }
    return {};
}

// Each table entry's noise per band against its plane's band peaks.
std::string bandNoiseFault(const NoiseProfile& profile) {
    for (int c = 0; c < kLevelPlanes; ++c) {
        for (int bin = 0; bin < kBrightnessBins; ++bin) {
            const NoiseLevelEntry& e = profile.levelTables.tables[c][bin];
            for (int band = 0; band < kLevels; ++band) {
                const float peak =
                    profile.analysis.planeStats[c][PlaneStatistics::bandPeakWord(band)];
                if (usableBandNoise(e.level, e.bandFactors[band], peak)) continue;
                return std::string(kProfile) + " levelTables.tables[" + std::to_string(c) + "][" +
                       std::to_string(bin) + "] gives band " + std::to_string(band) +
                       " a noise of " + valueText(double(e.level) * e.bandFactors[band] * peak) +
                       ", above " + valueText(kLargestBandNoise);
            }
        }
    }
    return {};
}

std::string builtStatisticsFault(const ProfileAnalysis& a) {
    for (int k = 0; k < 6; ++k) {
        const std::string plane = indexedField("planeStats", k);
        for (int L = 0; L < kLevels; ++L) {
            if (std::string fault = levelFault(plane, a.planeStats[k], L); !fault.empty())
                return fault;
        }
    }
    for (int c = 0; c < 3; ++c) {
        for (int w = 0; w < BlockStatistics::kWords; ++w) {
            const float v = a.blockStats[c][w];
            if (within(v, 0.0f, kLargestBlockTolerance)) continue;
            return wordFault(indexedField("blockStats", c), w, v,
                             notWithin(0.0f, kLargestBlockTolerance));
        }
    }
    return {};
}

std::string entryFault(const NoiseLevelEntry& entry, int plane, int bin) {
    const std::string name = std::string(kProfile) + " levelTables.tables[" +
                             std::to_string(plane) + "][" + std::to_string(bin) + "]";
    if (!usableNoiseLevel(entry.level)) {
        return refusedValue(name + ".level", entry.level,
                            ", neither 0 nor within " + valueText(kSmallestNoiseLevel) + ".." +
                                valueText(kLargestNoiseLevel));
    }
    for (int i = 0; i < 4; ++i) {
        if (usableBandFactor(entry.bandFactors[i])) continue;
        return refusedValue(name + indexedField(".bandFactors", i), entry.bandFactors[i],
                            notWithin(0.0f, kLargestBandFactor));
    }
    if (entry.measurementCount < 0) {
        return refusedWholeValue(name + ".measurementCount", entry.measurementCount, ", below 0");
    }
    const uint8_t flags[3] = {entry.estimated, entry.clippedMeasurement, entry.tooHigh};
    for (int i = 0; i < 3; ++i) {
        if (flags[i] > 1) return refusedFlag(name + indexedField(" flag", i), flags[i]);
    }
    return {};
}

}  // namespace

bool usableBandStatistic(float value) {
    return within(value, kSmallestBandStatistic, kLargestBandStatistic);
}

bool usableNoiseLevel(float value) {
    // Anything between 0 and the smallest level is a divisor no measurement
    // gives: the adaptive analysis divides by levels above 0.
    return value == 0.0f || within(value, kSmallestNoiseLevel, kLargestNoiseLevel);
}

bool usableBandFactor(float value) {
    return within(value, 0.0f, kLargestBandFactor);
}

bool usableBandNoise(float level, float factor, float bandPeak) {
    return double(level) * factor * bandPeak <= kLargestBandNoise;
}

std::string noiseProfileFault(const NoiseProfile& profile) {
    const ProfileAnalysis& a = profile.analysis;
    if (a.colourModel < 0 || a.colourModel >= kColourModels) {
        return refusedWholeValue(std::string(kProfile) + " colourModel", a.colourModel,
                                 ", not within 0.." + std::to_string(kColourModels - 1));
    }
    if (a.areaClass < 0 || a.areaClass > kAreaClassMaximum) {
        return refusedWholeValue(std::string(kProfile) + " areaClass", a.areaClass,
                                 ", not within 0.." + std::to_string(kAreaClassMaximum));
    }
    std::string fault;
    for (int k = 0; k < 6 && fault.empty(); ++k) {
        fault = finiteFault(indexedField("planeStats", k), a.planeStats[k].values,
                            PlaneStatistics::kWords);
    }
    for (int k = 0; k < 3 && fault.empty(); ++k) {
        fault = finiteFault(indexedField("blockStats", k), a.blockStats[k].values,
                            BlockStatistics::kWords);
    }
    if (fault.empty()) fault = finiteFault("planeMeans", a.planeMeans, 3);
    if (fault.empty()) fault = flagFault("built", &a.built, 1);
    if (fault.empty()) fault = flagFault("clipped", a.clipped, 3);
    for (int plane = 0; plane < kLevelPlanes && fault.empty(); ++plane) {
        for (int bin = 0; bin < kBrightnessBins && fault.empty(); ++bin) {
            fault = entryFault(profile.levelTables.tables[plane][bin], plane, bin);
        }
    }
    // An unbuilt profile is never filtered with: its statistics mean nothing yet.
    if (fault.empty() && a.built == 1) fault = builtStatisticsFault(a);
    if (fault.empty() && a.built == 1) fault = bandNoiseFault(profile);
    return fault;
}

}  // namespace lumora
