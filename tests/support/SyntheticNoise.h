#pragma once

#include <cstdint>
#include <vector>

#include "engine/NoiseProfile.h"
#include "engine/foundation/SampleType.h"

namespace lumora {

class Image;

namespace testing_support {

using Plane = std::vector<float>;

// Three float planes (0..255 scale) of one size.
struct RgbPlanes {
    int64_t width = 0;
    int64_t height = 0;
    Plane planes[3];
};

// Measures the band statistics the spatial filter reads (band means and
// peaks, and the directional, residual and coarse residual peaks of direction
// sets 1 and 2, four levels) of a plane of at most 256 x 256 samples, the way
// the profile measurement defines them. Words the filter does not read stay -1.
PlaneStatistics measurePlaneStatistics(const float* plane, int64_t width, int64_t height);

// A built profile of the colour model whose statistics describe white
// Gaussian noise of the given per-channel standard deviation (R, G, B on the
// 0..255 scale): measured on a generated noise area, as profile building
// would, with level tables of 1.0 everywhere. With grey, the three planes
// carry the same noise (a monochrome source). Profiles are measured once per
// argument set and then copied.
NoiseProfile makeSyntheticNoiseProfile(int32_t colourModel, const float sigma[3],
                                       bool grey = false);

// Adds white Gaussian noise of the per-channel sigma to copies of the planes.
RgbPlanes addGaussianNoise(const RgbPlanes& clean, const float sigma[3], uint32_t seed);

// Stores the planes in an Image of the type (rounded and clamped by the
// engine's own conversion); grey uses a single buffer and plane 0.
void storePlanes(const RgbPlanes& planes, SampleType type, Image& out, bool grey = false);

// Reads an Image back as float planes on the 0..255 scale.
RgbPlanes loadPlanes(const Image& image);

// PSNR in dB of the three planes against the reference (peak 255).
double psnr(const RgbPlanes& image, const RgbPlanes& reference);

// Standard deviation of every sample of plane p.
double planeDeviation(const RgbPlanes& image, int p);

}  // namespace testing_support
}  // namespace lumora
