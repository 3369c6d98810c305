#include "engine/kernels/RowPrimitivesAvx2.h"

#include "engine/foundation/SimdPath.h"
#include "engine/kernels/RowPrimitivesScalar.h"
#include "engine/kernels/RowRunningSums.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#define LUMORA_AVX2 __attribute__((target("avx2")))

namespace lumora::avx2 {

namespace {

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

LUMORA_AVX2 void rowSelectByIndex(const float* rows, int64_t rowStride, const uint8_t* index,
                                  float* d, int64_t n) {
    const __m256i stride = _mm256_set1_epi32(int32_t(rowStride));
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int64_t i = 0; i < n; i += 8) {
        const __m256i row =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(index + i)));
        const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(row, stride), lane);
        _mm256_storeu_ps(d + i, _mm256_i32gather_ps(rows + i, offset, 4));
    }
}

LUMORA_AVX2 void rowMergeChoice(const float* rows, int64_t rowStride, int64_t rowCount,
                                const float* gain, uint8_t* choice, uint8_t* index, float* max,
                                int64_t n) {
    const __m256i stride = _mm256_set1_epi32(int32_t(rowStride));
    const __m256i last = _mm256_set1_epi32(int32_t(rowCount - 1));
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 one = _mm256_set1_ps(1.0f);
    for (int64_t i = 0; i < n; i += 8) {
        const __m128i oldIndexBytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(index + i));
        const __m256i row = _mm256_min_epi32(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(choice + i))),
            last);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(choice + i), oldIndexBytes);
        const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(row, stride), lane);
        const __m256 v = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(gain + i), one),
                                       _mm256_i32gather_ps(rows + i, offset, 4));
        const __m256 best = _mm256_loadu_ps(max + i);
        const __m256 larger = _mm256_cmp_ps(v, best, _CMP_GT_OQ);
        _mm256_storeu_ps(max + i, _mm256_blendv_ps(best, v, larger));
        const __m256i newIndex = _mm256_blendv_epi8(_mm256_cvtepu8_epi32(oldIndexBytes), row,
                                                    _mm256_castps_si256(larger));
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(newIndex),
                                               _mm256_extracti128_si256(newIndex, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(index + i), _mm_packus_epi16(words, words));
    }
}

LUMORA_AVX2 void bytesToFloat(const uint8_t* a, float* d, int64_t n) {
    for (int64_t i = 0; i < n; i += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i));
        _mm256_storeu_ps(d + i, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)));
    }
}

namespace {

// One row of the running sums: sum += entering - leaving; out = s * sum.
template <int kRegisters>
__attribute__((target("avx2"), always_inline)) inline void columnSumsStep(
    __m256* sum, const float* entering, const float* leaving, float* out, __m256 scale) {
    for (int h = 0; h < kRegisters; ++h) {
        sum[h] = _mm256_add_ps(sum[h], _mm256_sub_ps(_mm256_loadu_ps(entering + 8 * h),
                                                     _mm256_loadu_ps(leaving + 8 * h)));
        _mm256_storeu_ps(out + 8 * h, _mm256_mul_ps(scale, sum[h]));
    }
}

// Box sums down kRegisters strips of 8 adjacent columns side by side, each
// strip with the same arithmetic. Only the first and last r rows mirror a
// row; those between take theirs straight.
template <int kRegisters>
LUMORA_AVX2 void boxSumColumnStrips(const float* src, float* dst, int64_t rTimesStride,
                                    int64_t stride, int64_t rowsTimesStride, float s) {
    const int64_t rows = rowsTimesStride / stride;
    const int64_t r = rTimesStride / stride;
    if (rows <= 0) return;
    const __m256 scale = _mm256_set1_ps(s);
    const __m256 two = _mm256_set1_ps(2.0f);
    __m256 wings[kRegisters];
    for (int h = 0; h < kRegisters; ++h) wings[h] = _mm256_setzero_ps();
    for (int64_t k = 1; k <= r; ++k) {
        for (int h = 0; h < kRegisters; ++h)
            wings[h] = _mm256_add_ps(wings[h], _mm256_loadu_ps(src + k * stride + 8 * h));
    }
    __m256 sum[kRegisters];
    for (int h = 0; h < kRegisters; ++h) {
        sum[h] = _mm256_add_ps(_mm256_loadu_ps(src + 8 * h), _mm256_mul_ps(two, wings[h]));
        _mm256_storeu_ps(dst + 8 * h, _mm256_mul_ps(scale, sum[h]));
    }
    int64_t y = 1;
    for (; y <= r && y < rows; ++y) {
        columnSumsStep<kRegisters>(sum, src + reflectIndex(y + r, rows) * stride,
                                   src + reflectIndex(y - r - 1, rows) * stride, dst + y * stride,
                                   scale);
    }
    for (; y < rows - r; ++y) {
        columnSumsStep<kRegisters>(sum, src + (y + r) * stride, src + (y - r - 1) * stride,
                                   dst + y * stride, scale);
    }
    for (; y < rows; ++y) {
        columnSumsStep<kRegisters>(sum, src + reflectIndex(y + r, rows) * stride,
                                   src + (y - r - 1) * stride, dst + y * stride, scale);
    }
}

}  // namespace

LUMORA_AVX2 void boxSumColumns8(const float* src, float* dst, int64_t rTimesStride, int64_t stride,
                                int64_t rowsTimesStride, float s) {
    boxSumColumnStrips<1>(src, dst, rTimesStride, stride, rowsTimesStride, s);
}

// Two strips side by side: every row read is one whole cache line instead
// of half of one.
LUMORA_AVX2 void boxSumColumns16(const float* src, float* dst, int64_t rTimesStride, int64_t stride,
                                 int64_t rowsTimesStride, float s) {
    boxSumColumnStrips<2>(src, dst, rTimesStride, stride, rowsTimesStride, s);
}

namespace {

LUMORA_AVX2 __m256 loadHalves(const float* low, const float* high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

LUMORA_AVX2 void storeHalves(float* low, float* high, __m256 v) {
    _mm_storeu_ps(low, _mm256_castps256_ps128(v));
    _mm_storeu_ps(high, _mm256_extractf128_ps(v, 1));
}

// The SSE2 prefix sum in each 128-bit half: the byte shifts of AVX2 stay
// inside their half.
LUMORA_AVX2 __m256 prefixSumHalves(__m256 x) {
    x = _mm256_add_ps(x, _mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(x), 4)));
    return _mm256_add_ps(x, _mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(x), 8)));
}

LUMORA_AVX2 __m128 prefixSum(__m128 x) {
    x = _mm_add_ps(x, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 4)));
    return _mm_add_ps(x, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 8)));
}

}  // namespace

// Rows 0 and 1 share the halves of one register, row 2 has a 128-bit one;
// the ends go sample by sample as in the SSE2 path.
LUMORA_AVX2 void boxSumRows3(const float* src, float* dst, int64_t r, int64_t stride, float s,
                             int64_t width) {
    if (width <= 0) return;
    constexpr int kRows = 3;
    RowRunningSums<kRows> ends;
    float* const sum = ends.sum;
    ends.start(src, dst, stride, r, s);
    int64_t x = 1;
    for (; x <= r && x < width; ++x) ends.step(src, dst, stride, width, r, s, x);
    const float* in0 = src;
    const float* in1 = src + stride;
    const float* in2 = src + 2 * stride;
    float* out0 = dst;
    float* out1 = dst + stride;
    float* out2 = dst + 2 * stride;
    const __m256 wideScale = _mm256_set1_ps(s);
    const __m128 scale = _mm_set1_ps(s);
    __m256 carry01 = _mm256_set_m128(_mm_set1_ps(sum[1]), _mm_set1_ps(sum[0]));
    __m128 carry2 = _mm_set1_ps(sum[2]);
    for (; x + 4 <= width - r; x += 4) {
        const __m256 change01 = _mm256_sub_ps(loadHalves(in0 + x + r, in1 + x + r),
                                              loadHalves(in0 + x - r - 1, in1 + x - r - 1));
        const __m128 change2 = _mm_sub_ps(_mm_loadu_ps(in2 + x + r), _mm_loadu_ps(in2 + x - r - 1));
        const __m256 sums01 = _mm256_add_ps(carry01, prefixSumHalves(change01));
        const __m128 sums2 = _mm_add_ps(carry2, prefixSum(change2));
        carry01 = _mm256_shuffle_ps(sums01, sums01, _MM_SHUFFLE(3, 3, 3, 3));
        carry2 = _mm_shuffle_ps(sums2, sums2, _MM_SHUFFLE(3, 3, 3, 3));
        storeHalves(out0 + x, out1 + x, _mm256_mul_ps(wideScale, sums01));
        _mm_storeu_ps(out2 + x, _mm_mul_ps(scale, sums2));
    }
    sum[0] = _mm256_cvtss_f32(carry01);
    sum[1] = _mm_cvtss_f32(_mm256_extractf128_ps(carry01, 1));
    sum[2] = _mm_cvtss_f32(carry2);
    for (; x < width; ++x) ends.step(src, dst, stride, width, r, s, x);
}

// Whole groups of 8 from end to end: the mirrored neighbours of the first
// and last sample come from a permute of the end group, the last group may
// overlap the one before it. Every sample is s * ((before + centre) +
// after), as in the SSE2 path.
namespace {

LUMORA_AVX2 inline __attribute__((always_inline)) void storeThreeTaps(float* out, __m256 before,
                                                                      __m256 centre, __m256 after,
                                                                      __m256 scale) {
    _mm256_storeu_ps(out,
                     _mm256_mul_ps(scale, _mm256_add_ps(_mm256_add_ps(before, centre), after)));
}

}  // namespace

LUMORA_AVX2 void boxSum3Taps(const float* src, float* dst, int64_t n, float s) {
    const __m256 scale = _mm256_set1_ps(s);
    const __m256 first = _mm256_loadu_ps(src);
    storeThreeTaps(dst, _mm256_permutevar8x32_ps(first, _mm256_setr_epi32(1, 0, 1, 2, 3, 4, 5, 6)),
                   first, _mm256_loadu_ps(src + 1), scale);
    int64_t x = 8;
    for (; x + 8 < n; x += 8) {
        storeThreeTaps(dst + x, _mm256_loadu_ps(src + x - 1), _mm256_loadu_ps(src + x),
                       _mm256_loadu_ps(src + x + 1), scale);
    }
    const int64_t last = n - 8;
    const __m256 centre = _mm256_loadu_ps(src + last);
    storeThreeTaps(dst + last, _mm256_loadu_ps(src + last - 1), centre,
                   _mm256_permutevar8x32_ps(centre, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 6)),
                   scale);
}

// As the SSE2 path, the pairs' sums ordered back by a lane permutation.
LUMORA_AVX2 void rowAverage2x2(const float* src, float* dst, int64_t n, int64_t outputs) {
    const float* below = src + n;
    const __m256 quarter = _mm256_set1_ps(0.25f);
    for (int64_t j = 0; j < outputs; j += 8) {
        const __m256 first =
            _mm256_add_ps(_mm256_loadu_ps(src + 2 * j), _mm256_loadu_ps(below + 2 * j));
        const __m256 second =
            _mm256_add_ps(_mm256_loadu_ps(src + 2 * j + 8), _mm256_loadu_ps(below + 2 * j + 8));
        const __m256 even = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 odd = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 sums = _mm256_castpd_ps(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_add_ps(even, odd)), _MM_SHUFFLE(3, 1, 2, 0)));
        _mm256_storeu_ps(dst + j, _mm256_mul_ps(quarter, sums));
    }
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

// ---- Element-wise members ----

namespace {

// One operation on 8 and on 4 lanes: the 4-lane form finishes a row whose
// length is 4 more than a multiple of 8, exactly as the SSE2 path would.
template <class Op>
LUMORA_AVX2 void map1(const float* a, float* d, int64_t n, Op op) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(d + i, op(_mm256_loadu_ps(a + i)));
    if (i < n) _mm_storeu_ps(d + i, op(_mm_loadu_ps(a + i)));
}

template <class Op>
LUMORA_AVX2 void map2(const float* a, const float* b, float* d, int64_t n, Op op) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(d + i, op(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    if (i < n) _mm_storeu_ps(d + i, op(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
}

// Broadcast constants in both widths.
struct Constant {
    explicit Constant(float v) : value(v) {}
    LUMORA_AVX2 operator __m256() const { return _mm256_set1_ps(value); }
    LUMORA_AVX2 operator __m128() const { return _mm_set1_ps(value); }
    float value;
};

LUMORA_AVX2 __m256 mul(__m256 x, __m256 y) {
    return _mm256_mul_ps(x, y);
}
LUMORA_AVX2 __m128 mul(__m128 x, __m128 y) {
    return _mm_mul_ps(x, y);
}
LUMORA_AVX2 __m256 add(__m256 x, __m256 y) {
    return _mm256_add_ps(x, y);
}
LUMORA_AVX2 __m128 add(__m128 x, __m128 y) {
    return _mm_add_ps(x, y);
}
LUMORA_AVX2 __m256 sub(__m256 x, __m256 y) {
    return _mm256_sub_ps(x, y);
}
LUMORA_AVX2 __m128 sub(__m128 x, __m128 y) {
    return _mm_sub_ps(x, y);
}
LUMORA_AVX2 __m256 div(__m256 x, __m256 y) {
    return _mm256_div_ps(x, y);
}
LUMORA_AVX2 __m128 div(__m128 x, __m128 y) {
    return _mm_div_ps(x, y);
}
LUMORA_AVX2 __m256 min(__m256 x, __m256 y) {
    return _mm256_min_ps(x, y);
}
LUMORA_AVX2 __m128 min(__m128 x, __m128 y) {
    return _mm_min_ps(x, y);
}
LUMORA_AVX2 __m256 max(__m256 x, __m256 y) {
    return _mm256_max_ps(x, y);
}
LUMORA_AVX2 __m128 max(__m128 x, __m128 y) {
    return _mm_max_ps(x, y);
}
LUMORA_AVX2 __m256 abs(__m256 x) {
    return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
}
LUMORA_AVX2 __m128 abs(__m128 x) {
    return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}

}  // namespace

LUMORA_AVX2 void rowSquare(const float* a, float* d, int64_t n) {
    map1(a, d, n, [](auto x) LUMORA_AVX2 { return mul(x, x); });
}

LUMORA_AVX2 void rowScale(const float* a, float* d, float s, int64_t n) {
    const Constant scale(s);
    map1(a, d, n, [scale](auto x) LUMORA_AVX2 { return mul(decltype(x)(scale), x); });
}

LUMORA_AVX2 void rowMultiply(const float* a, const float* b, float* d, int64_t n) {
    map2(a, b, d, n, [](auto x, auto y) LUMORA_AVX2 { return mul(x, y); });
}

LUMORA_AVX2 void rowMultiplyAdd(const float* a, const float* b, const float* c, float* d,
                                int64_t n) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 product = _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
        _mm256_storeu_ps(d + i, _mm256_add_ps(product, _mm256_loadu_ps(c + i)));
    }
    if (i < n) {
        const __m128 product = _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i));
        _mm_storeu_ps(d + i, _mm_add_ps(product, _mm_loadu_ps(c + i)));
    }
}

LUMORA_AVX2 void rowAffine(const float* a, float* d, float s, float t, int64_t n) {
    const Constant scale(s), offset(t);
    map1(a, d, n, [=](auto x) LUMORA_AVX2 {
        using V = decltype(x);
        return add(mul(V(scale), x), V(offset));
    });
}

LUMORA_AVX2 void rowDivideOffset(const float* a, const float* b, float* d, float t, int64_t n) {
    const Constant offset(t);
    map2(a, b, d, n,
         [offset](auto x, auto y) LUMORA_AVX2 { return div(x, add(decltype(x)(offset), y)); });
}

LUMORA_AVX2 void subtractRows(const float* a, const float* b, float* d, int64_t n) {
    map2(a, b, d, n, [](auto x, auto y) LUMORA_AVX2 { return sub(x, y); });
}

LUMORA_AVX2 void rowAdd(const float* a, const float* b, float* d, int64_t n) {
    map2(a, b, d, n, [](auto x, auto y) LUMORA_AVX2 { return add(x, y); });
}

LUMORA_AVX2 void rowAddScaled(const float* a, const float* b, float* d, float s, int64_t n) {
    const Constant scale(s);
    map2(a, b, d, n,
         [scale](auto x, auto y) LUMORA_AVX2 { return add(x, mul(decltype(x)(scale), y)); });
}

LUMORA_AVX2 void rowAbs(const float* a, float* d, int64_t n) {
    map1(a, d, n, [](auto x) LUMORA_AVX2 { return abs(x); });
}

LUMORA_AVX2 void rowAffineClamp(const float* a, float* d, float s, float t, float lo, float hi,
                                int64_t n) {
    const Constant scale(s), offset(t), low(lo), high(hi);
    map1(a, d, n, [=](auto x) LUMORA_AVX2 {
        using V = decltype(x);
        return min(max(add(mul(V(scale), x), V(offset)), V(low)), V(high));
    });
}

namespace {

// As the SSE2 path: the smallest normal float keeps rsqrt(0) * 0 at 0.
LUMORA_AVX2 __m256 sqrtAbsEstimate(__m256 x) {
    const __m256 magnitude = abs(x);
    return _mm256_mul_ps(_mm256_rsqrt_ps(_mm256_add_ps(magnitude, _mm256_set1_ps(1.1754944e-38f))),
                         magnitude);
}

}  // namespace

LUMORA_AVX2 void rowSqrtAbs(const float* a, float* d, int64_t n) {
    for (int64_t i = 0; i < n; i += 8)
        _mm256_storeu_ps(d + i, sqrtAbsEstimate(_mm256_loadu_ps(a + i)));
}

LUMORA_AVX2 void rowScaledSqrtAbs(const float* a, float* d, float s, int64_t n) {
    const __m256 scale = _mm256_set1_ps(s);
    for (int64_t i = 0; i < n; i += 8) {
        _mm256_storeu_ps(d + i, _mm256_mul_ps(scale, sqrtAbsEstimate(_mm256_loadu_ps(a + i))));
    }
}

LUMORA_AVX2 void rowReciprocal(const float* a, float* d, int64_t n) {
    for (int64_t i = 0; i < n; i += 8)
        _mm256_storeu_ps(d + i, _mm256_rcp_ps(_mm256_loadu_ps(a + i)));
}

LUMORA_AVX2 void rowShrinkAboveThreshold(const float* a, const float* b, float* d, float t,
                                         int64_t n) {
    const __m256 inverseThreshold = _mm256_rcp_ps(_mm256_set1_ps(t));
    const __m256 one = _mm256_set1_ps(1.0f);
    for (int64_t i = 0; i < n; i += 8) {
        const __m256 ratio =
            _mm256_max_ps(_mm256_mul_ps(abs(_mm256_loadu_ps(b + i)), inverseThreshold), one);
        _mm256_storeu_ps(d + i, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_rcp_ps(ratio)));
    }
}

// Exact: every quotient of integers below 2^17 lies at least 2^-17 of its
// value below the next integer, which its correctly rounded float keeps.
LUMORA_AVX2 void roundedQuotientsToBytes(const uint16_t* sums, const uint8_t* divisors, uint8_t* d,
                                         int64_t n) {
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    for (int64_t i = 0; i < n; i += 8) {
        const __m256i sum =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i)));
        const __m256i divisor =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(divisors + i)));
        const __m256i numerator = _mm256_add_epi32(sum, _mm256_srli_epi32(divisor, 1));
        const __m256 quotient =
            _mm256_div_ps(_mm256_cvtepi32_ps(numerator), _mm256_cvtepi32_ps(divisor));
        const __m256i q = _mm256_and_si256(_mm256_cvttps_epi32(quotient), lowByte);
        const __m128i words =
            _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(words, words));
    }
}

}  // namespace lumora::avx2

#endif
