#include "engine/RowPrimitivesAvx2.h"

#include "engine/RowPrimitivesScalar.h"
#include "engine/SimdPath.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#define LUMORA_AVX2 __attribute__((target("avx2")))

namespace lumora::avx2 {

namespace {

int64_t reflectIndex(int64_t i, int64_t length) {
    if (i < 0) return -i;
    if (i >= length) return 2 * (length - 1) - i;
    return i;
}

float threeTaps(float before, float centre, float after, float s) {
    return s * ((before + centre) + after);
}

// One row of a 4-column strip doubled to 8 columns, in output order.
LUMORA_AVX2 __m256 expandStripRow(const float* x, bool atLeftEdge, bool atRightEdge) {
    const __m128 quarter = _mm_set1_ps(0.25f);
    const __m128 threeQuarters = _mm_set1_ps(0.75f);
    const __m128 centre = _mm_loadu_ps(x);
    const __m128 left =
        atLeftEdge ? _mm_shuffle_ps(centre, centre, _MM_SHUFFLE(2, 1, 0, 0)) : _mm_loadu_ps(x - 1);
    const __m128 right =
        atRightEdge ? _mm_shuffle_ps(centre, centre, _MM_SHUFFLE(3, 3, 2, 1)) : _mm_loadu_ps(x + 1);
    const __m128 towardLeft =
        _mm_add_ps(_mm_mul_ps(quarter, left), _mm_mul_ps(threeQuarters, centre));
    const __m128 towardRight =
        _mm_add_ps(_mm_mul_ps(threeQuarters, centre), _mm_mul_ps(quarter, right));
    return _mm256_set_m128(_mm_unpackhi_ps(towardLeft, towardRight),
                           _mm_unpacklo_ps(towardLeft, towardRight));
}

LUMORA_AVX2 void storeBlend(__m256 upper, __m256 lower, __m256 upperWeight, __m256 lowerWeight,
                            float* out) {
    _mm256_storeu_ps(
        out, _mm256_add_ps(_mm256_mul_ps(upperWeight, upper), _mm256_mul_ps(lowerWeight, lower)));
}

}  // namespace

LUMORA_AVX2 void rowCountBelow(const float* a, float x, int64_t* out, int64_t n) {
    // 32-bit lane counters are emptied often enough never to overflow.
    constexpr int64_t kChunk = int64_t(1) << 30;
    const __m256 limit = _mm256_set1_ps(x);
    const int64_t body = n - n % 8;
    int64_t count = 0;
    for (int64_t start = 0; start < body; start += kChunk) {
        const int64_t end = start + kChunk < body ? start + kChunk : body;
        __m256i lanes = _mm256_setzero_si256();
        for (int64_t i = start; i < end; i += 8) {
            const __m256 below = _mm256_cmp_ps(_mm256_loadu_ps(a + i), limit, _CMP_LT_OQ);
            lanes = _mm256_sub_epi32(lanes, _mm256_castps_si256(below));
        }
        alignas(32) int32_t counts[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(counts), lanes);
        for (int32_t c : counts) count += c;
    }
    int64_t rest = 0;
    scalar::rowCountBelow(a + body, x, &rest, n - body);
    *out = count + rest;
}

LUMORA_AVX2 void rowMaxWithIndex(const float* rows, uint8_t* index, float* max, int64_t n,
                                 int64_t rowStride, int64_t rowCount) {
    for (int64_t i = 0; i < n; i += 16) {
        __m256 best[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
        __m256 bestRow[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
        for (int64_t j = 0; j < rowCount; ++j) {
            const float* row = rows + j * rowStride + i;
            const __m256 rowNumber = _mm256_castsi256_ps(_mm256_set1_epi32(int32_t(j)));
            for (int k = 0; k < 2; ++k) {
                const __m256 value = _mm256_loadu_ps(row + 8 * k);
                const __m256 takes = _mm256_cmp_ps(value, best[k], _CMP_GE_OQ);
                best[k] = _mm256_blendv_ps(best[k], value, takes);
                bestRow[k] = _mm256_blendv_ps(bestRow[k], rowNumber, takes);
            }
        }
        _mm256_storeu_ps(max + i, best[0]);
        _mm256_storeu_ps(max + i + 8, best[1]);
        const __m256i r0 = _mm256_castps_si256(bestRow[0]);
        const __m256i r1 = _mm256_castps_si256(bestRow[1]);
        const __m128i low =
            _mm_packs_epi32(_mm256_castsi256_si128(r0), _mm256_extracti128_si256(r0, 1));
        const __m128i high =
            _mm_packs_epi32(_mm256_castsi256_si128(r1), _mm256_extracti128_si256(r1, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(index + i), _mm_packus_epi16(low, high));
    }
}

LUMORA_AVX2 void bytesToFloat(const uint8_t* a, float* d, int64_t n) {
    for (int64_t i = 0; i < n; i += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i));
        _mm256_storeu_ps(d + i, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)));
    }
}

LUMORA_AVX2 void boxSumColumns8(const float* src, float* dst, int64_t rTimesStride, int64_t stride,
                                int64_t rowsTimesStride, float s) {
    const int64_t rows = rowsTimesStride / stride;
    const int64_t r = rTimesStride / stride;
    if (rows <= 0) return;
    const __m256 scale = _mm256_set1_ps(s);
    const __m256 two = _mm256_set1_ps(2.0f);
    __m256 wings = _mm256_setzero_ps();
    for (int64_t k = 1; k <= r; ++k)
        wings = _mm256_add_ps(wings, _mm256_loadu_ps(src + k * stride));
    __m256 sum = _mm256_add_ps(_mm256_loadu_ps(src), _mm256_mul_ps(two, wings));
    _mm256_storeu_ps(dst, _mm256_mul_ps(scale, sum));
    for (int64_t y = 1; y < rows; ++y) {
        const float* entering = src + reflectIndex(y + r, rows) * stride;
        const float* leaving = src + reflectIndex(y - r - 1, rows) * stride;
        sum =
            _mm256_add_ps(sum, _mm256_sub_ps(_mm256_loadu_ps(entering), _mm256_loadu_ps(leaving)));
        _mm256_storeu_ps(dst + y * stride, _mm256_mul_ps(scale, sum));
    }
}

// The ends as the SSE2 path does them: four samples by hand at each end,
// vectors in between (here eight at a time, then one group of four).
LUMORA_AVX2 void boxSum3Taps(const float* src, float* dst, int64_t n, float s) {
    dst[0] = threeTaps(src[1], src[0], src[1], s);
    for (int64_t x = 1; x < 4; ++x) dst[x] = threeTaps(src[x - 1], src[x], src[x + 1], s);
    const __m256 scale = _mm256_set1_ps(s);
    int64_t x = 4;
    for (; x + 8 < n; x += 8) {
        const __m256 sum =
            _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(src + x - 1), _mm256_loadu_ps(src + x)),
                          _mm256_loadu_ps(src + x + 1));
        _mm256_storeu_ps(dst + x, _mm256_mul_ps(scale, sum));
    }
    const __m128 narrowScale = _mm_set1_ps(s);
    for (; x + 4 < n; x += 4) {
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_loadu_ps(src + x - 1), _mm_loadu_ps(src + x)),
                                      _mm_loadu_ps(src + x + 1));
        _mm_storeu_ps(dst + x, _mm_mul_ps(narrowScale, sum));
    }
    for (int64_t k = n - 4; k < n - 1; ++k) dst[k] = threeTaps(src[k - 1], src[k], src[k + 1], s);
    dst[n - 1] = threeTaps(src[n - 2], src[n - 1], src[n - 2], s);
}

LUMORA_AVX2 void expandStrip2x(const float* src, float* dst, int64_t srcStride, int64_t rows,
                               int64_t dstStride, bool atLeftEdge, bool atRightEdge) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 quarter = _mm256_set1_ps(0.25f);
    const __m256 threeQuarters = _mm256_set1_ps(0.75f);
    __m256 upper = expandStripRow(src, atLeftEdge, atRightEdge);
    storeBlend(upper, upper, one, zero, dst);
    for (int64_t k = 0; k + 1 < rows; ++k) {
        const __m256 lower = expandStripRow(src + (k + 1) * srcStride, atLeftEdge, atRightEdge);
        storeBlend(upper, lower, threeQuarters, quarter, dst + (2 * k + 1) * dstStride);
        storeBlend(upper, lower, quarter, threeQuarters, dst + (2 * k + 2) * dstStride);
        upper = lower;
    }
    storeBlend(upper, upper, one, zero, dst + (2 * rows - 1) * dstStride);
}

}  // namespace lumora::avx2

#endif
