#include "engine/image/ColourModelConverterAvx2.h"

#include "engine/foundation/SimdPath.h"
#include "engine/image/Rec601Coefficients.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#define LUMORA_AVX2 __attribute__((target("avx2")))

namespace lumora::avx2 {

using namespace rec601;

LUMORA_AVX2 void rgbToLumaChroma601(const float* r, const float* g, const float* b, float* y,
                                    float* c1, float* c2, int64_t n) {
    const __m256 wr = _mm256_set1_ps(kLumaRed), wg = _mm256_set1_ps(kLumaGreen),
                 wb = _mm256_set1_ps(kLumaBlue);
    const __m256 k1 = _mm256_set1_ps(kRedDifferenceScale),
                 k2 = _mm256_set1_ps(kBlueDifferenceScale);
    const __m256 mid = _mm256_set1_ps(kMid);
    for (int64_t i = 0; i < n; i += 8) {
        const __m256 red = _mm256_loadu_ps(r + i), green = _mm256_loadu_ps(g + i),
                     blue = _mm256_loadu_ps(b + i);
        const __m256 luma =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wr, red), _mm256_mul_ps(wg, green)),
                          _mm256_mul_ps(wb, blue));
        _mm256_storeu_ps(y + i, luma);
        _mm256_storeu_ps(c1 + i, _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(red, luma), k1), mid));
        _mm256_storeu_ps(c2 + i, _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(blue, luma), k2), mid));
    }
}

LUMORA_AVX2 void lumaChroma601ToRgb(const float* y, const float* c1, const float* c2, float* r,
                                    float* g, float* b, int64_t n) {
    const __m256 mid = _mm256_set1_ps(kMid);
    const __m256 rc1 = _mm256_set1_ps(kRedFromC1), gc1 = _mm256_set1_ps(kGreenFromC1),
                 gc2 = _mm256_set1_ps(kGreenFromC2), bc2 = _mm256_set1_ps(kBlueFromC2);
    for (int64_t i = 0; i < n; i += 8) {
        const __m256 luma = _mm256_loadu_ps(y + i);
        const __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(c1 + i), mid);
        const __m256 d2 = _mm256_sub_ps(_mm256_loadu_ps(c2 + i), mid);
        _mm256_storeu_ps(r + i, _mm256_add_ps(luma, _mm256_mul_ps(rc1, d1)));
        _mm256_storeu_ps(g + i, _mm256_sub_ps(_mm256_sub_ps(luma, _mm256_mul_ps(gc1, d1)),
                                              _mm256_mul_ps(gc2, d2)));
        _mm256_storeu_ps(b + i, _mm256_add_ps(luma, _mm256_mul_ps(bc2, d2)));
    }
}

}  // namespace lumora::avx2

#endif
