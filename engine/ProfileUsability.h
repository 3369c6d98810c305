#pragma once

#include <limits>
#include <string>

namespace lumora {

class NoiseProfile;

// What the filter can use of a noise profile. A profile reaches the filter
// from stored bytes (".dnp" files, a host's parameter block); a value the
// measurement never gives turns every frame it filters black or leaves it
// unfiltered, so every place a profile enters refuses it with this check.
//
// The ranges are those profile building and fine-tuning can produce, and
// the filter keeps finite samples and its plane means throughout them (its
// noise tables hold what no band can show at the largest noise it judges
// by, and its adaptive measure leaves out a level near 0). Band statistics
// are quantiles and means of local amplitudes of a 0..255 plane plus
// 0.000001, at most twice the full scale (a residual is a difference of two
// bands); a level too small to measure is extrapolated by the ratio of the
// two band means above it, which can lie anywhere from 0.000001 / 511 to
// 511 / 0.000001. Noise levels are ratios of two statistics (fine-tuning),
// their fits (0 where a fit falls below it, anything above 0 near a root)
// and the equalizer's 0..3; band factors are ratios of a band's level to
// the mean of at most four bands. What the filter takes as a band's noise,
// level x band factor x the plane's band peak, is in a profile the system
// makes a measured amplitude (at most 510 on the 0..255 scale), which the
// equalizer triples and Auto Complete's lines can carry across the table:
// beyond 10000 no measurement of an 8- or 16-bit frame leads, and such a
// noise only filters away whole brightness ranges of every frame.
constexpr float kSmallestBandStatistic = 1e-16f;
constexpr float kLargestBandStatistic = 1e12f;
constexpr float kLargestAmplitudeVariation = 1024.0f;
// Block tolerances are deviations of ratios of statistics: any finite
// value not below 0 (a larger one only accepts more blocks).
constexpr float kLargestBlockTolerance = std::numeric_limits<float>::max();
constexpr float kSmallestNoiseLevel = 1e-30f;  // or 0
constexpr float kLargestNoiseLevel = 1e30f;
constexpr float kLargestBandFactor = 4.001f;  // four bands, and the rounding of their mean
constexpr float kLargestBandNoise = 10000.0f;

// A band peak or mean the filter may divide by.
bool usableBandStatistic(float value);
// A level or band factor of a noise-level table entry.
bool usableNoiseLevel(float value);
bool usableBandFactor(float value);
// The noise the filter takes for a band: an entry's level x its band factor
// x the band peak of the entry's plane.
bool usableBandNoise(float level, float factor, float bandPeak);

// Why the filter cannot use the profile, naming the first field that fails
// ("noise profile planeStats[3] word 4 is 0, not within 1e-09..1e+06"), or
// an empty text when it can: the colour model known, every value finite,
// flags 0 or 1, counts not negative, the area class 0..4, every level-table
// entry usable and, in a built profile, every statistic the filter and its
// adaptive analysis read within the measurement's range in all six planes,
// four levels and both direction sets that have directions, and the noise
// of every band of every table entry usable.
std::string noiseProfileFault(const NoiseProfile& profile);

}  // namespace lumora
