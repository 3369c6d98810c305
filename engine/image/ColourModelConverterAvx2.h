#pragma once

#include <cstdint>

namespace lumora::avx2 {

// AVX2 bodies of the Rec.601 converters, taken when the active SIMD level is
// avx2: n a multiple of 8, unaligned rows accepted, each output the same
// float operations in the same order as the SSE2 body and the references.
void rgbToLumaChroma601(const float* r, const float* g, const float* b, float* y, float* c1,
                        float* c2, int64_t n);
void lumaChroma601ToRgb(const float* y, const float* c1, const float* c2, float* r, float* g,
                        float* b, int64_t n);

}  // namespace lumora::avx2
