#pragma once

#include <cstdint>

#include "engine/NoiseProfile.h"

namespace lumora {

class GrowingMemoryStack;

// Band noise statistics of one float plane (0..255 working range, row length
// = width), seen through the same band decomposition and smoothing operators
// as the multiscale filter, so that filter and measurement agree on what
// noise is. Every word not measured stays -1.
//
// levels: bands measured, 1..4 (more are clamped to 4). directionSet: -1
// measures the directional words of sets 1 and 2, 0 none, 1 or 2 only that
// set. Planes wider or higher than kMaxDirectionalMeasureSide cannot be
// measured directionally (the oblique line tables end there): callers crop
// first; larger planes get no directional words. A plane holding a value that
// is not finite is not measured at all (every word -1). Scratch comes from
// stack and is popped before returning.
//
// gate (optional) is asked once the first band's mean and peak are in out:
// when it says no, the measurement ends there and the other words stay -1,
// for callers that can tell from those two alone that they will not read
// the rest.
struct MeasurementGate {
    bool (*proceed)(const PlaneStatistics& firstBand, void* context);
    void* context;
};
void measureBandNoise(const float* plane, int64_t width, int64_t height, PlaneStatistics& out,
                      int64_t levels, int64_t directionSet, GrowingMemoryStack& stack,
                      const MeasurementGate* gate = nullptr);

// The value below which `fraction` of the n values lie, found by stepping
// from the root mean square with halving reversals. 0 for no values or
// values of zero energy. -1 (not measured) when a value or the fraction is
// not finite. The search always ends. scratch (n floats, or nullptr) speeds
// up the later steps.
float quantileByBisection(const float* values, float fraction, int64_t n, float* scratch = nullptr);

// Largest side measureBandNoise measures directionally; larger planes must
// be cropped by the caller.
constexpr int64_t kMaxDirectionalMeasureSide = 256;

}  // namespace lumora
