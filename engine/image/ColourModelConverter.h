#pragma once

#include <cstdint>

namespace lumora {

// Converters between RGB planes and the planes of a profile's colour model
// (colourModel 0 RGB, 1 Rec.601 luma with two colour differences, 2 channel
// mean with two colour differences). Planes are float rows on the 0..255
// scale, colour differences centred on 127.5. Every converter may write each
// output plane over the input plane of the same index.

// (p0, p1, p2) in, (q0, q1, q2) out, n samples per plane.
using PlaneConverter = void (*)(const float* p0, const float* p1, const float* p2, float* q0,
                                float* q1, float* q2, int64_t n);
// Writes the 3 x 3 noise variance weights row-major (row = model channel,
// column = variance of R, G, B), one value per output.
using NoiseVarianceWeightsWriter = void (*)(float* out, float* out2, float* out3, float* out4,
                                            float* a, float* b, float* c, float* d, float* e);

// One entry per colour model, indexed by colourModel.
struct ColourModelConverterTable {
    PlaneConverter forward[3];
    PlaneConverter inverse[3];
    NoiseVarianceWeightsWriter noiseVarianceWeights[3];
};

extern const ColourModelConverterTable colourModelConverters;

void copyThreePlanes(const float* p0, const float* p1, const float* p2, float* q0, float* q1,
                     float* q2, int64_t n);
void rgbToLumaChroma601(const float* r, const float* g, const float* b, float* y, float* c1,
                        float* c2, int64_t n);
void lumaChroma601ToRgb(const float* y, const float* c1, const float* c2, float* r, float* g,
                        float* b, int64_t n);
void rgbToLumaMean(const float* r, const float* g, const float* b, float* y, float* c1, float* c2,
                   int64_t n);
void lumaMeanToRgb(const float* y, const float* c1, const float* c2, float* r, float* g, float* b,
                   int64_t n);

// Display pixels from three planes, p0 in bits 16..23, p1 in 8..15, p2 in
// 0..7, top byte 0: each value p x scale + offset, blended over background by
// alpha / 255 when an alpha row is given, clamped to 0..255 and rounded to
// nearest with ties to even. Only whole groups of four pixels are written;
// the caller converts the last n mod 4 pixels itself.
void packRgbPixels(const float* p0, const float* p1, const float* p2, const float* alpha,
                   uint32_t* out, float scale, float offset, float background, int64_t n);

// One-sample-at-a-time references of the vector converters above.
namespace scalar {
void rgbToLumaChroma601(const float* r, const float* g, const float* b, float* y, float* c1,
                        float* c2, int64_t n);
void lumaChroma601ToRgb(const float* y, const float* c1, const float* c2, float* r, float* g,
                        float* b, int64_t n);
void packRgbPixels(const float* p0, const float* p1, const float* p2, const float* alpha,
                   uint32_t* out, float scale, float offset, float background, int64_t n);
}  // namespace scalar

}  // namespace lumora
