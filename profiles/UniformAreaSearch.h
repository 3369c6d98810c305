#pragma once

#include <cstdint>

#include "engine/NoiseProfile.h"

namespace lumora {

class FilterEngine;
class Image;

// Results of findUniformArea.
enum UniformAreaResult : int {
    uaFound = 0,       // a uniform area of at least 128 x 128
    uaNotFound = 1,    // nothing usable; the rectangle is untouched
    uaSmallArea = 2,   // the best area is smaller than 128 pixels on a side
    uaNotUniform = 3,  // the best area does not look like noise in every channel
};

// Searches the frame for the least textured, unclipped area that measures
// like noise. mode 1 searches one pass with squares of 0.18 x the frame
// width; any other mode two passes with 128 and 64 pixels. x, y, width and
// height are written for every result but uaNotFound. Clears the engine's
// abort flag; the engine's current profile (if any) gives the colour model.
int findUniformArea(FilterEngine* engine, const Image* frame, uint8_t mode, int64_t* x, int64_t* y,
                    int64_t* width, int64_t* height);

// Score of one candidate area of the search; lower is better: little
// texture (nonUniformity), brightness near mid-grey and not near black or
// white, a large pass (sizeFactor 1, else 2), and per-channel uniformity
// ratings u that look like noise.
float uniformAreaCandidateScore(float brightness, float nonUniformity, float sizeFactor,
                                const float (&u)[3]);

// Band-energy statistics of one plane over `levels` (0..4) pyramid levels:
// bandMean, bandPeak and amplitudeVariation; every other word is -1. A level
// whose amplitudes are not finite (NaN or infinite input) is left unmeasured
// together with the levels after it.
void measureBandEnergy(const float* plane, int64_t width, int64_t height, PlaneStatistics* out,
                       int64_t levels);

// Picks up to bins x perBin least textured, non-overlapping windows of
// (2 rx + 1) x (2 ry + 1) cells of a block-mean map, at most perBin per
// brightness bin. Per pick the window centre (xs, ys), its mean brightness
// and its non-uniformity score; entries not picked hold -1 in all four.
void scanBlockNoise(const float* map, int64_t cols, int64_t rows, int64_t rx, int64_t ry,
                    int64_t bins, int64_t perBin, int64_t* xs, int64_t* ys, float* means,
                    float* scores);

// Means of the b x b blocks of a 16-bit plane on the 0..255 scale, into a
// map of (width / b) x (height / b) cells; partial blocks are not used.
void computeBlockMeans16(const uint16_t* plane, float* map, int64_t width, int64_t height,
                         int64_t b);

}  // namespace lumora
