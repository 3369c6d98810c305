#pragma once

#include <cstdint>

namespace lumora {

class GrowingMemoryStack;
struct PlaneStatistics;

// Constants shared by the CPU and GPU forms of the weights.
namespace temporal_comparison {
// Keeps a zero noise level or threshold from dividing by zero.
constexpr float kDivisorGuard = 0.0001f;
// The low-pass residue of a difference is judged more leniently than the
// detail bands: slow brightness changes between frames are common.
constexpr float kLowPassGain = 1.3f;
// Threshold scale of the 8 x 8 cell means of a colour difference.
constexpr float kCellMeanGain = 9.0508795f;
// Scale of a level's threshold gain.
constexpr float kLevelThresholdScale = 1.4142f;
constexpr int kDetailLevels = 3;
constexpr int kLowPassLevel = 3;
}  // namespace temporal_comparison

// Per-pixel weights (0..1) with which a motion-compensated neighbour may be
// averaged into the current frame: 1 where the difference between the two is
// explained by noise, 0 where it shows structure (occlusion, failed
// compensation, a cut). Planes are dense float planes (row stride = width) of
// one model channel; scratch comes from the caller's memory stack. Tiles must
// be at least 8 x 8 so that pyramid level 3 is not empty.

// Model channel 0: every detail band of the difference and its level-3
// low-pass must look like noise of the local level given by noiseMap (the
// channel-0 noise pyramid of the current tile, levels 0..3 in the packed
// pyramid layout). stats: the channel's plane statistics of the profile.
void computeLumaTemporalWeight(const float* difference, const float* noiseMap, float* weight,
                               int64_t width, int64_t height, float thresholdFactor,
                               const PlaneStatistics& stats, GrowingMemoryStack* stack);

// One level of the luma weight: the 3 x 3 local RMS of band / noiseLevel
// against the profile's band peak of that level (0..3), softly thresholded.
void computeLevelTemporalWeight(const float* band, float* weight, const float* noiseLevel,
                                int64_t width, int64_t height, int level,
                                const PlaneStatistics& stats, float gain,
                                GrowingMemoryStack* stack);

// Model channels 1 and 2: the mean difference over 8 x 8 cells against the
// profile's level-3 band peak, spread back over the tile.
void computeChromaTemporalWeight(const float* difference, float* weight, int64_t width,
                                 int64_t height, float thresholdFactor,
                                 const PlaneStatistics& stats, GrowingMemoryStack* stack);

}  // namespace lumora
