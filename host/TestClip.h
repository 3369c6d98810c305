#pragma once

#include <cstdint>

#include "host/RgbFrameFiles.h"

namespace lumora {

// A generated clip of known clean content: a sky gradient above a textured
// ground that pans, with a disc, a bar and thin lines moving across; every
// frame is a smooth function of time, sampled 2 x 2 per pixel.
void renderCleanFrame(int32_t width, int32_t height, int32_t frameNumber, int32_t maxval,
                      RgbFrame& frame);

// Camera-like noise on a clean frame: per sample a normal deviate whose
// variance grows with the signal (read noise plus shot noise, in 8-bit
// units: 4 + 0.25 v), reproducible from seed and frame number.
void addSignalDependentNoise(RgbFrame& frame, uint32_t seed, int32_t frameNumber);

}  // namespace lumora
