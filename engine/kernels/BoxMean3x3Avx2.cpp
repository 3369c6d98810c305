#include "engine/foundation/SimdPath.h"
#include "engine/kernels/BoxMean3x3.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#define LUMORA_AVX2 __attribute__((target("avx2")))
#define LUMORA_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace lumora::avx2 {

namespace {

LUMORA_AVX2_INLINE __m256 threeTaps(__m256 before, __m256 centre, __m256 after, __m256 scale) {
    return _mm256_mul_ps(scale, _mm256_add_ps(_mm256_add_ps(before, centre), after));
}

LUMORA_AVX2_INLINE __m128 threeTaps(__m128 before, __m128 centre, __m128 after, __m128 scale) {
    return _mm_mul_ps(scale, _mm_add_ps(_mm_add_ps(before, centre), after));
}

// One row's three-tap sums: groups of 8, the first mirrored by a permute;
// the last group's right neighbour mirrored likewise, in a group of 8 or,
// for widths 4 past a multiple of 8, of 4.
LUMORA_AVX2_INLINE void rowThreeTaps(const float* in, float* out, int64_t width, __m256 scale,
                                     __m128 narrowScale) {
    const __m256 first = _mm256_loadu_ps(in);
    _mm256_storeu_ps(
        out, threeTaps(_mm256_permutevar8x32_ps(first, _mm256_setr_epi32(1, 0, 1, 2, 3, 4, 5, 6)),
                       first, _mm256_loadu_ps(in + 1), scale));
    int64_t x = 8;
    for (; x + 8 < width; x += 8) {
        _mm256_storeu_ps(out + x, threeTaps(_mm256_loadu_ps(in + x - 1), _mm256_loadu_ps(in + x),
                                            _mm256_loadu_ps(in + x + 1), scale));
    }
    if (x + 8 == width) {
        const __m256 centre = _mm256_loadu_ps(in + x);
        _mm256_storeu_ps(out + x, threeTaps(_mm256_loadu_ps(in + x - 1), centre,
                                            _mm256_permutevar8x32_ps(
                                                centre, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 6)),
                                            scale));
    } else {
        const __m128 centre = _mm_loadu_ps(in + x);
        _mm_storeu_ps(out + x, threeTaps(_mm_loadu_ps(in + x - 1), centre,
                                         _mm_shuffle_ps(centre, centre, _MM_SHUFFLE(2, 3, 2, 1)),
                                         narrowScale));
    }
}

// sums += entering - leaving; out = s * sums, over a whole row.
LUMORA_AVX2_INLINE void columnStep(const float* entering, const float* leaving, float* sums,
                                   float* out, int64_t width, __m256 scale, __m128 narrowScale) {
    int64_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256 sum = _mm256_add_ps(
            _mm256_loadu_ps(sums + x),
            _mm256_sub_ps(_mm256_loadu_ps(entering + x), _mm256_loadu_ps(leaving + x)));
        _mm256_storeu_ps(sums + x, sum);
        _mm256_storeu_ps(out + x, _mm256_mul_ps(scale, sum));
    }
    if (x < width) {
        const __m128 sum =
            _mm_add_ps(_mm_loadu_ps(sums + x),
                       _mm_sub_ps(_mm_loadu_ps(entering + x), _mm_loadu_ps(leaving + x)));
        _mm_storeu_ps(sums + x, sum);
        _mm_storeu_ps(out + x, _mm_mul_ps(narrowScale, sum));
    }
}

// sums = centre + 2 * (0 + below); out = s * sums.
LUMORA_AVX2_INLINE void columnStart(const float* centre, const float* below, float* sums,
                                    float* out, int64_t width, __m256 scale, __m128 narrowScale) {
    const __m256 two = _mm256_set1_ps(2.0f);
    int64_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256 wings = _mm256_add_ps(_mm256_setzero_ps(), _mm256_loadu_ps(below + x));
        const __m256 sum = _mm256_add_ps(_mm256_loadu_ps(centre + x), _mm256_mul_ps(two, wings));
        _mm256_storeu_ps(sums + x, sum);
        _mm256_storeu_ps(out + x, _mm256_mul_ps(scale, sum));
    }
    if (x < width) {
        const __m128 wings = _mm_add_ps(_mm_setzero_ps(), _mm_loadu_ps(below + x));
        const __m128 sum =
            _mm_add_ps(_mm_loadu_ps(centre + x), _mm_mul_ps(_mm_set1_ps(2.0f), wings));
        _mm_storeu_ps(sums + x, sum);
        _mm_storeu_ps(out + x, _mm_mul_ps(narrowScale, sum));
    }
}

}  // namespace

LUMORA_AVX2 void boxMean3x3(const float* src, float* dst, float* scratch, int64_t width,
                            int64_t height, float s) {
    const __m256 scale = _mm256_set1_ps(s);
    const __m128 narrowScale = _mm_set1_ps(s);
    float* sums = scratch + 4 * width;
    auto ring = [scratch, width](int64_t y) { return scratch + (y & 3) * width; };
    rowThreeTaps(src, ring(0), width, scale, narrowScale);
    rowThreeTaps(src + width, ring(1), width, scale, narrowScale);
    columnStart(ring(0), ring(1), sums, dst, width, scale, narrowScale);
    // Row y takes in row y + 1 (mirrored past the end: row height - 2) and
    // lets go of row y - 2 (mirrored before the start: row 1).
    for (int64_t y = 1; y < height; ++y) {
        const int64_t entering = y + 1 < height ? y + 1 : height - 2;
        if (y + 1 < height)
            rowThreeTaps(src + entering * width, ring(entering), width, scale, narrowScale);
        const int64_t leaving = y >= 2 ? y - 2 : 1;
        columnStep(ring(entering), ring(leaving), sums, dst + y * width, width, scale, narrowScale);
    }
}

}  // namespace lumora::avx2

#endif
