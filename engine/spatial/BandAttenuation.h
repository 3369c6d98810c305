#pragma once

#include <cstdint>

namespace lumora {

class GrowingMemoryStack;
struct ChannelFilterParameters;
struct PlaneStatistics;

// One direction of a direction set: the line the responses are averaged
// along, the direction across it (where the response energy is gathered),
// and an optional second line that smooths the responses of the
// in-between angles (-1: none).
struct LineDirection {
    float angle;  // radians, 0 along rows, pi/2 along columns
    int32_t crossDirection;
    int32_t secondDirection;
    int64_t secondHalfLength;
};

// A bank of directional line filters; a channel's parameters select one
// by index: 0 none (isotropic only), 1 the four axes and diagonals, 2 those
// plus the four angles in between.
struct DirectionSet {
    static constexpr int kMaxDirections = 8;

    int64_t directionCount;
    int64_t lineHalfLength;
    LineDirection directions[kMaxDirections];
};

constexpr int kDirectionSetCount = 3;
extern const DirectionSet directionSets[kDirectionSetCount];

// Correction of one band of one channel inside a processing window of
// columns x rows samples (all planes packed with row length columns):
// correction = -(the removed part of the estimated noise) + sharpening, in
// band units. band: the band window; noise: the expected noise deviation per
// sample; level: the band index 0..3; statistics: the channel's measured
// noise statistics. With highResolution the confidence and direction
// windows carry the coarser band's choice in and this band's choice out
// (the confidence only for level > 0); otherwise they are not touched and
// may be null. Any window size down to 1 x 1 works. Scratch comes from
// stack (one frame, popped before returning).
void attenuateBandWindow(const float* band, float* correction, const float* noise, int64_t columns,
                         int64_t rows, int64_t level, const ChannelFilterParameters& parameters,
                         const PlaneStatistics& statistics, float* confidence, uint8_t* direction,
                         GrowingMemoryStack& stack);

}  // namespace lumora
