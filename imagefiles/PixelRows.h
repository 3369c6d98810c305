#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora {

// Row kernels that move decoded file rows into image planes. Sources are
// byte rows as the decoders deliver them (no alignment assumed); `stride`
// is the distance between consecutive pixels in samples.

// dst0[x], dst1[x], dst2[x] = bytes order[0], order[1], order[2] of pixel x.
void splitPixels8(const uint8_t* src, size_t stride, const int order[3], size_t n, uint8_t* dst0,
                  uint8_t* dst1, uint8_t* dst2);

// dst[x] = sample 0 of pixel x, or its complement (255 - v) when invert is set.
void gatherSamples8(const uint8_t* src, size_t stride, size_t n, bool invert, uint8_t* dst);

// As gatherSamples8 for 16-bit host-order samples; the complement is 65535 - v.
void gatherSamples16(const uint8_t* src, size_t stride, size_t n, bool invert, uint16_t* dst);

// 32-bit float samples through tiffFloatToSample; the complement is 255 - v.
void gatherSamplesFloat(const uint8_t* src, size_t stride, size_t n, bool invert, float* dst);

// Copies row `row` of a plane of rows of rowBytes bytes into every row
// above it (rows 0 to row - 1) in block copies that double in size: a few
// dozen copies however many rows there are.
void repeatRowUpwards(uint8_t* plane, size_t rowBytes, size_t row);

// A float TIFF sample in the 0..255 working range: 255 x^e for x > 0 and
// -255 (-x)^e otherwise, e = 0.45454544 (one float step below 1/2.2); no
// clamping, so 2.0 gives 349.43948.
float tiffFloatToSample(float x);

}  // namespace lumora
