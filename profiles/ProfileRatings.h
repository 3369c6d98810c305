#pragma once

#include <cstdint>

#include "engine/NoiseProfile.h"

namespace lumora {

class FilterEngine;
class Image;

// Small judgements shown about a profile and a selected area. All are pure
// functions; none changes state.

// Sides, in pixels, of the area-size classes.
constexpr int64_t areaSizes[4] = {16, 32, 64, 128};

// How many of areaSizes, counted from 16 upwards, both sides reach (0..4);
// also the number of pyramid levels measured for such an area.
int64_t areaSizeClass(int64_t width, int64_t height);

// The soft threshold: b = 0 gives 1 when a x c > 0, else 0; otherwise
// clamp(a x 0.5 / b / c + (c - 1) x 0.5 / c, 0, 1). With c = -0.25 it is
// 1 for a <= 0.75 b, 0 for a >= 1.25 b and linear between. A NaN result
// counts as structure (0).
float clampedRamp(float a, float b, float c);

// How much the band statistics of one plane look like noise (0..1); levels
// 1..3 are rated, stopping at the first level that was not measured.
float statisticsUniformity(const PlaneStatistics& stats, bool lumaLike);

// "Fine-Tuning:" rating, max(0, sum of the 27 entry scores), 0..1.
float fineTuningRating(const NoiseLevelTables& tables);

// "Quality:" rating 0..1 of a profile; 0 when it is not built.
float qualityRating(const NoiseProfile& profile);

// The noise levels the profile viewer draws: overall, per band, and per
// colour-model channel (scaled so the channels share the overall level).
void computeNoiseLevels(const NoiseProfile& profile, float& overall, float band[4], float& channel0,
                        float& channel1, float& channel2);

// Per channel of the colour model of the engine's current profile, whether
// the area is uniform enough to profile. Areas with a side below 16 pixels
// are reported uniform in every channel.
void testAreaUniformity(FilterEngine& engine, const Image& area, bool& uniform0, bool& uniform1,
                        bool& uniform2);

}  // namespace lumora
