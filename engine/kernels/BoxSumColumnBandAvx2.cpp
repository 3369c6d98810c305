#include "engine/foundation/SimdPath.h"
#include "engine/kernels/BoxSumColumnBand.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#define LUMORA_AVX2 __attribute__((target("avx2")))

namespace lumora::avx2 {

namespace {

// kRegisters * 8 adjacent columns down the band, the sums held in registers.
template <int kRegisters>
LUMORA_AVX2 void bandStrip(const float* const* entering, const float* const* leaving,
                           float* const* out, int64_t rows, float* sums, int64_t x, float s) {
    const __m256 scale = _mm256_set1_ps(s);
    __m256 sum[kRegisters];
    for (int h = 0; h < kRegisters; ++h) sum[h] = _mm256_loadu_ps(sums + x + 8 * h);
    for (int64_t i = 0; i < rows; ++i) {
        const float* e = entering[i] + x;
        const float* l = leaving[i] + x;
        float* o = out[i] + x;
        for (int h = 0; h < kRegisters; ++h) {
            sum[h] = _mm256_add_ps(
                sum[h], _mm256_sub_ps(_mm256_loadu_ps(e + 8 * h), _mm256_loadu_ps(l + 8 * h)));
            _mm256_storeu_ps(o + 8 * h, _mm256_mul_ps(scale, sum[h]));
        }
    }
    for (int h = 0; h < kRegisters; ++h) _mm256_storeu_ps(sums + x + 8 * h, sum[h]);
}

LUMORA_AVX2 void bandStrip4(const float* const* entering, const float* const* leaving,
                            float* const* out, int64_t rows, float* sums, int64_t x, float s) {
    const __m128 scale = _mm_set1_ps(s);
    __m128 sum = _mm_loadu_ps(sums + x);
    for (int64_t i = 0; i < rows; ++i) {
        sum = _mm_add_ps(sum,
                         _mm_sub_ps(_mm_loadu_ps(entering[i] + x), _mm_loadu_ps(leaving[i] + x)));
        _mm_storeu_ps(out[i] + x, _mm_mul_ps(scale, sum));
    }
    _mm_storeu_ps(sums + x, sum);
}

}  // namespace

LUMORA_AVX2 void boxSumColumnBand(const float* const* entering, const float* const* leaving,
                                  float* const* out, int64_t rows, float* sums, int64_t columns,
                                  float s) {
    int64_t x = 0;
    for (; x + 16 <= columns; x += 16) bandStrip<2>(entering, leaving, out, rows, sums, x, s);
    for (; x + 8 <= columns; x += 8) bandStrip<1>(entering, leaving, out, rows, sums, x, s);
    for (; x + 4 <= columns; x += 4) bandStrip4(entering, leaving, out, rows, sums, x, s);
}

}  // namespace lumora::avx2

#endif
