#include "engine/foundation/SimdPath.h"
#include "engine/kernels/PyramidRows.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#define LUMORA_AVX2 __attribute__((target("avx2")))

namespace lumora::avx2 {

LUMORA_AVX2 void expandRow2x(const float* x, int64_t width, float* out) {
    const __m256 quarter = _mm256_set1_ps(0.25f);
    const __m256 threeQuarters = _mm256_set1_ps(0.75f);
    // The first sample and every one without a right neighbour to load
    // one at a time; eight at a time in between.
    out[0] = 0.25f * x[0] + 0.75f * x[0];
    out[1] = 0.75f * x[0] + 0.25f * x[width > 1 ? 1 : 0];
    int64_t c = 1;
    for (; c + 9 <= width; c += 8) {
        const __m256 centre = _mm256_loadu_ps(x + c);
        const __m256 towardLeft = _mm256_add_ps(_mm256_mul_ps(quarter, _mm256_loadu_ps(x + c - 1)),
                                                _mm256_mul_ps(threeQuarters, centre));
        const __m256 towardRight =
            _mm256_add_ps(_mm256_mul_ps(threeQuarters, centre),
                          _mm256_mul_ps(quarter, _mm256_loadu_ps(x + c + 1)));
        const __m256 low = _mm256_unpacklo_ps(towardLeft, towardRight);
        const __m256 high = _mm256_unpackhi_ps(towardLeft, towardRight);
        _mm256_storeu_ps(out + 2 * c, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(out + 2 * c + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
    for (; c < width; ++c) {
        const float right = x[c + 1 < width ? c + 1 : width - 1];
        out[2 * c] = 0.25f * x[c - 1] + 0.75f * x[c];
        out[2 * c + 1] = 0.75f * x[c] + 0.25f * right;
    }
}

LUMORA_AVX2 void blendRows(const float* upper, const float* lower, float wu, float wl, float* out,
                           int64_t n) {
    const __m256 u = _mm256_set1_ps(wu);
    const __m256 l = _mm256_set1_ps(wl);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_mul_ps(u, _mm256_loadu_ps(upper + i)),
                                                _mm256_mul_ps(l, _mm256_loadu_ps(lower + i))));
    }
    scalar::blendRows(upper + i, lower + i, wu, wl, out + i, n - i);
}

namespace {

LUMORA_AVX2 void addRows(const float* a, const float* b, float* d, int64_t n) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(d + i, _mm256_add_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    }
    for (; i < n; ++i) d[i] = a[i] + b[i];
}

LUMORA_AVX2 void addZero(const float* a, float* d, int64_t n) {
    const __m256 zero = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(d + i, _mm256_add_ps(_mm256_loadu_ps(a + i), zero));
    for (; i < n; ++i) d[i] = a[i] + 0.0f;
}

}  // namespace

LUMORA_AVX2 void addWindowRow(const float* a, const float* w, int64_t first, int64_t count,
                              float* d, int64_t n) {
    addZero(a, d, first);
    addRows(a + first, w, d + first, count);
    addZero(a + first + count, d + first + count, n - first - count);
}

}  // namespace lumora::avx2

#endif
