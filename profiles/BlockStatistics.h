#pragma once

#include <cstdint>

#include "engine/NoiseProfile.h"

namespace lumora {

class GrowingMemoryStack;

// Tolerances of the statistics of the half-overlapping 32 x 32 blocks of a
// plane around the area's own statistics areaStats, never below the
// calibration floor. False, leaving out untouched, when the plane holds no
// whole 32 x 32 block.
bool computeBlockStatistics(const float* plane, int64_t width, int64_t height,
                            const PlaneStatistics& areaStats, BlockStatistics& out,
                            GrowingMemoryStack& stack);

// The tolerances pure synthetic noise gives: the lower bound of every
// profile's block statistics. Computed once per process on first use (safe
// when several threads ask at once), identical in every run.
const BlockStatistics& calibrationFloor();

}  // namespace lumora
