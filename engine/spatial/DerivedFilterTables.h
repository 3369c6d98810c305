#pragma once

#include <cstdint>

#include "engine/NoiseProfile.h"

namespace lumora {

// Brightness-indexed table of one channel and band: entry j (0..256) linearly
// interpolates level x band factor between the nine brightness bins of the
// channel's level table (bin b stands for brightness 32 b), then squares it
// after scaling by factor, giving a variance. A scaled value above
// largestDeviation (the largest noise the filter takes, in units of the
// band's peak) is held there, so that every variance stays finite.
void interpolateNoiseTable(const NoiseLevelEntry (&entries)[kBrightnessBins], int band,
                           float factor, float largestDeviation, float* table257);

// The expected remaining noise after a temporal pass of radius R (0 without one).
float temporalWeightForRadius(int64_t radius);

}  // namespace lumora
