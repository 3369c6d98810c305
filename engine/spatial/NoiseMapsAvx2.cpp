#include "engine/foundation/SimdPath.h"
#include "engine/spatial/NoiseMaps.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#define LUMORA_AVX2 __attribute__((target("avx2")))

namespace lumora::avx2 {

namespace {

LUMORA_AVX2 inline __m256 lookUp(const float* table, const uint8_t* indexes) {
    const __m256i lanes =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(indexes)));
    return _mm256_i32gather_ps(table, lanes, 4);
}

}  // namespace

LUMORA_AVX2 void mixChannelVariances(const uint8_t* r, const uint8_t* g, const uint8_t* b,
                                     const float* tableR, const float* tableG, const float* tableB,
                                     const float (&weights)[3], float* variance, int64_t n) {
    const __m256 wr = _mm256_set1_ps(weights[0]);
    const __m256 wg = _mm256_set1_ps(weights[1]);
    const __m256 wb = _mm256_set1_ps(weights[2]);
    for (int64_t p = 0; p < n; p += 8) {
        const __m256 sum = _mm256_add_ps(_mm256_mul_ps(wr, lookUp(tableR, r + p)),
                                         _mm256_mul_ps(wg, lookUp(tableG, g + p)));
        _mm256_storeu_ps(variance + p,
                         _mm256_add_ps(sum, _mm256_mul_ps(wb, lookUp(tableB, b + p))));
    }
}

}  // namespace lumora::avx2

#endif
