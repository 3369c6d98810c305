#pragma once

#include <cstdint>

#include "engine/spatial/PyramidLayout.h"

namespace lumora {

class GrowingMemoryStack;
struct ChannelFilterParameters;
struct PlaneStatistics;

// Filters one model channel of one padded tile: splits it into
// parameters.bandCount frequency bands, lets the band attenuation rule
// correct each band inside a window around the core, and adds the
// corrections back to the input; the low-pass residual is never touched.
//
// input, output: different width x height float planes; output is fully
// written (outside the core's reach it holds the input plus whatever the
// windows' corrections spread there). noiseMap: the channel's noise-map
// pyramid (packed as computePyramidLayout lays it out), levels 0 ..
// bandCount - 1. statistics: the channel's measured noise statistics.
// bandImages: null, or 4 x width x height floats receiving per filtered band
// the band after correction at full resolution as 4 x band + 127.5. Planes
// too small to be split into every band filter the bands they can hold; the
// others count as zero bands. Scratch comes from stack (one frame).
// False when the channel needs no filtering at all: no band images wanted,
// no temporal weight and every band's reduction and sharpening zero; the
// output is then the input.
bool channelFilterHasWork(const ChannelFilterParameters& p, int bands, bool wantsBandImages);

// Bands whose level can still be halved: a plane narrower or lower than
// 2^bandCount has no low-pass level below its coarsest bands.
int decomposableBands(const PyramidLayout& layout, int requested);

void filterChannelMultiscale(const float* input, float* output, const float* noiseMap,
                             int64_t width, int64_t height, const TileCoreRect& core,
                             const ChannelFilterParameters& parameters,
                             const PlaneStatistics& statistics, float* bandImages,
                             GrowingMemoryStack& stack);

}  // namespace lumora
