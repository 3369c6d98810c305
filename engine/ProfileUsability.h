#pragma once

#include <string>

namespace lumora {

class NoiseProfile;

// What the filter can use of a noise profile. A profile reaches the filter
// from stored bytes (".dnp" files, a host's parameter block); a value the
// measurement never gives turns every frame it filters black or leaves it
// unfiltered, so every place a profile enters refuses it with this check.
//
// The ranges are those profile building and fine-tuning produce. Band
// statistics are quantiles and means of local amplitudes of a 0..255 plane
// plus 0.000001: at least that offset, at most twice the full scale (a
// residual is a difference of two bands); a level too small to measure is
// extrapolated from the levels above it, which the margins cover. Noise
// levels are ratios of such statistics (fine-tuning) or their fits, never
// negative; band factors are ratios of a band's level to the mean of at most
// four bands. Within these ranges, whatever the settings, the filter's
// products stay far from the float range (it turns frames black only past
// about 1e18 or below 1e-20).
constexpr float kSmallestBandStatistic = 1e-9f;
constexpr float kLargestBandStatistic = 1e6f;
constexpr float kLargestAmplitudeVariation = 1024.0f;
constexpr float kLargestBlockTolerance = 10001.0f;  // 10,000 for a missing block statistic
constexpr float kLargestNoiseLevel = 1e9f;
constexpr float kLargestBandFactor = 4.001f;  // four bands, and the rounding of their mean

// A band peak or mean the filter may divide by.
bool usableBandStatistic(float value);
// A level or band factor of a noise-level table entry.
bool usableNoiseLevel(float value);
bool usableBandFactor(float value);

// Why the filter cannot use the profile, naming the first field that fails
// ("noise profile planeStats[3] word 4 is 0, not within 1e-09..1e+06"), or
// an empty text when it can: the colour model known, every value finite,
// flags 0 or 1, counts not negative, the area class 0..4, every level-table
// entry usable and, in a built profile, every statistic the filter and its
// adaptive analysis read within the measurement's range in all six planes,
// four levels and both direction sets that have directions.
std::string noiseProfileFault(const NoiseProfile& profile);

}  // namespace lumora
