#include "engine/kernels/LineMeanKernels.h"

#include <algorithm>
#include <cstdint>

#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>
#endif

namespace lumora {

#if LUMORA_SIMD_SSE2

namespace {

// Four lanes of the short-line means: their ranges, their sample counts,
// which of them are no longer than 2n, and the positions of those (the
// other lanes' sums are not used, so only these positions are summed).
struct ShortLaneGroup {
    __m128i lo;
    __m128i hi;
    __m128i count;
    __m128i isShort;
    int64_t begin = INT64_MAX;
    int64_t end = -1;  // the last

    ShortLaneGroup(const int32_t* first, const int32_t* last, int64_t n)
        : lo(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
          hi(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last))),
          count(_mm_add_epi32(_mm_sub_epi32(hi, lo), _mm_set1_epi32(1))),
          isShort(_mm_cmplt_epi32(count, _mm_set1_epi32(int32_t(2 * n + 1)))) {
        for (int k = 0; k < 4; ++k) {
            if (int64_t(last[k]) - first[k] + 1 > 2 * n) continue;
            begin = std::min<int64_t>(begin, first[k]);
            end = std::max<int64_t>(end, last[k]);
        }
    }

    // All ones in the short lanes whose range holds position p.
    __m128i shortLanesAt(int64_t p) const {
        const __m128i at = _mm_set1_epi32(int32_t(p));
        return _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi32(lo, at), _mm_cmpgt_epi32(at, hi)),
                                isShort);
    }
};

}  // namespace

#endif

namespace scalar {

void lineBoxMeans(const float* in, float* out, int64_t lanes, int64_t /*length*/,
                  const int32_t* first, const int32_t* last, int64_t n) {
    for (int64_t j = 0; j < lanes; ++j) {
        const int64_t f = first[j];
        const int64_t count = int64_t(last[j]) - f + 1;
        const float* lane = in + f * lanes + j;
        float* laneOut = out + f * lanes + j;
        double sum = 0.0;
        for (int64_t i = 0; i <= n; ++i) sum += lane[i * lanes];
        for (int64_t i = 0; i < count; ++i) {
            const int64_t windowSize = std::min(count - 1, i + n) - std::max<int64_t>(0, i - n) + 1;
            laneOut[i * lanes] = static_cast<float>(sum * (1.0 / double(windowSize)));
            if (i + n + 1 < count) sum += lane[(i + n + 1) * lanes];
            if (i - n >= 0) sum -= lane[(i - n) * lanes];
        }
    }
}

void shortLineMeans(const float* in, float* out, int64_t lanes, const int32_t* first,
                    const int32_t* last, int64_t n, const int32_t* groups, int64_t groupCount) {
    for (int64_t g = 0; g < groupCount; ++g) {
        for (int64_t j = groups[g]; j < groups[g] + 4; ++j) {
            const int64_t count = int64_t(last[j]) - first[j] + 1;
            if (count > 2 * n) continue;
            double sum = 0.0;
            for (int64_t p = first[j]; p <= last[j]; ++p) sum += in[p * lanes + j];
            const float mean = static_cast<float>(sum / double(count));
            for (int64_t p = first[j]; p <= last[j]; ++p) out[p * lanes + j] = mean;
        }
    }
}

void addRowToLineSums(double* sums, const float* row, int64_t count) {
    for (int64_t i = 0; i < count; ++i) sums[i] += row[i];
}

void subtractRowFromLineSums(double* sums, const float* row, int64_t count) {
    for (int64_t i = 0; i < count; ++i) sums[i] -= row[i];
}

void lineSumsToMeans(const double* sums, double reciprocal, float* row, int64_t count) {
    for (int64_t i = 0; i < count; ++i) row[i] = static_cast<float>(sums[i] * reciprocal);
}

void advanceLineSums(double* sums, double reciprocal, float* row, const float* entering,
                     const float* leaving, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        row[i] = static_cast<float>(sums[i] * reciprocal);
        sums[i] += entering[i];
        sums[i] -= leaving[i];
    }
}

void shrunkLineMeans(const double* sums, const int32_t* first, const int32_t* last,
                     int64_t windowStart, int64_t windowEnd, float* row, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        const int64_t size =
            std::min<int64_t>(last[i], windowEnd) - std::max<int64_t>(first[i], windowStart) + 1;
        row[i] = static_cast<float>(sums[i] * (1.0 / double(size)));
    }
}

}  // namespace scalar

void lineWindowReciprocals(int64_t lanes, int64_t length, const int32_t* first, const int32_t* last,
                           int64_t n, double* table) {
    std::fill(table, table + lanes * length, 0.0);
    for (int64_t j = 0; j < lanes; ++j) {
        for (int64_t p = first[j]; p <= last[j]; ++p) {
            const int64_t size =
                std::min<int64_t>(last[j], p + n) - std::max<int64_t>(first[j], p - n) + 1;
            table[p * lanes + j] = 1.0 / double(size);
        }
    }
}

#if LUMORA_SIMD_SSE2

// Window sizes are small integers: exact in doubles, as is their reciprocal's
// rounding, the same as the scalar division's.
void shrunkLineMeansSse2(const double* sums, const int32_t* first, const int32_t* last,
                         int64_t windowStart, int64_t windowEnd, float* row, int64_t count) {
    const __m128d start = _mm_set1_pd(double(windowStart));
    const __m128d end = _mm_set1_pd(double(windowEnd));
    const __m128d one = _mm_set1_pd(1.0);
    const auto pair = [&](int64_t i) {
        const __m128d lo =
            _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + i)));
        const __m128d hi =
            _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(last + i)));
        const __m128d size =
            _mm_add_pd(_mm_sub_pd(_mm_min_pd(hi, end), _mm_max_pd(lo, start)), one);
        return _mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(sums + i), _mm_div_pd(one, size)));
    };
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(row + i, _mm_movelh_ps(pair(i), pair(i + 2)));
    scalar::shrunkLineMeans(sums + i, first + i, last + i, windowStart, windowEnd, row + i,
                            count - i);
}

__attribute__((target("avx2"))) void shrunkLineMeansAvx2(const double* sums, const int32_t* first,
                                                         const int32_t* last, int64_t windowStart,
                                                         int64_t windowEnd, float* row,
                                                         int64_t count) {
    const __m256d start = _mm256_set1_pd(double(windowStart));
    const __m256d end = _mm256_set1_pd(double(windowEnd));
    const __m256d one = _mm256_set1_pd(1.0);
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d lo =
            _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i)));
        const __m256d hi =
            _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last + i)));
        const __m256d size =
            _mm256_add_pd(_mm256_sub_pd(_mm256_min_pd(hi, end), _mm256_max_pd(lo, start)), one);
        _mm_storeu_ps(row + i, _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(sums + i),
                                                             _mm256_div_pd(one, size))));
    }
    scalar::shrunkLineMeans(sums + i, first + i, last + i, windowStart, windowEnd, row + i,
                            count - i);
}

void addRowToLineSumsSse2(double* sums, const float* row, int64_t count) {
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(row + i);
        _mm_storeu_pd(sums + i, _mm_add_pd(_mm_loadu_pd(sums + i), _mm_cvtps_pd(x)));
        _mm_storeu_pd(sums + i + 2,
                      _mm_add_pd(_mm_loadu_pd(sums + i + 2), _mm_cvtps_pd(_mm_movehl_ps(x, x))));
    }
    scalar::addRowToLineSums(sums + i, row + i, count - i);
}

void subtractRowFromLineSumsSse2(double* sums, const float* row, int64_t count) {
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(row + i);
        _mm_storeu_pd(sums + i, _mm_sub_pd(_mm_loadu_pd(sums + i), _mm_cvtps_pd(x)));
        _mm_storeu_pd(sums + i + 2,
                      _mm_sub_pd(_mm_loadu_pd(sums + i + 2), _mm_cvtps_pd(_mm_movehl_ps(x, x))));
    }
    scalar::subtractRowFromLineSums(sums + i, row + i, count - i);
}

void lineSumsToMeansSse2(const double* sums, double reciprocal, float* row, int64_t count) {
    const __m128d r = _mm_set1_pd(reciprocal);
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 a = _mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(sums + i), r));
        const __m128 b = _mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(sums + i + 2), r));
        _mm_storeu_ps(row + i, _mm_movelh_ps(a, b));
    }
    scalar::lineSumsToMeans(sums + i, reciprocal, row + i, count - i);
}

void advanceLineSumsSse2(double* sums, double reciprocal, float* row, const float* entering,
                         const float* leaving, int64_t count) {
    const __m128d r = _mm_set1_pd(reciprocal);
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128d s0 = _mm_loadu_pd(sums + i);
        const __m128d s1 = _mm_loadu_pd(sums + i + 2);
        _mm_storeu_ps(row + i, _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(s0, r)),
                                             _mm_cvtpd_ps(_mm_mul_pd(s1, r))));
        const __m128 e = _mm_loadu_ps(entering + i);
        const __m128 l = _mm_loadu_ps(leaving + i);
        _mm_storeu_pd(sums + i, _mm_sub_pd(_mm_add_pd(s0, _mm_cvtps_pd(e)), _mm_cvtps_pd(l)));
        _mm_storeu_pd(sums + i + 2, _mm_sub_pd(_mm_add_pd(s1, _mm_cvtps_pd(_mm_movehl_ps(e, e))),
                                               _mm_cvtps_pd(_mm_movehl_ps(l, l))));
    }
    scalar::advanceLineSums(sums + i, reciprocal, row + i, entering + i, leaving + i, count - i);
}

__attribute__((target("avx2"))) void advanceLineSumsAvx2(double* sums, double reciprocal,
                                                         float* row, const float* entering,
                                                         const float* leaving, int64_t count) {
    const __m256d r = _mm256_set1_pd(reciprocal);
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d s = _mm256_loadu_pd(sums + i);
        _mm_storeu_ps(row + i, _mm256_cvtpd_ps(_mm256_mul_pd(s, r)));
        const __m256d e = _mm256_cvtps_pd(_mm_loadu_ps(entering + i));
        const __m256d l = _mm256_cvtps_pd(_mm_loadu_ps(leaving + i));
        _mm256_storeu_pd(sums + i, _mm256_sub_pd(_mm256_add_pd(s, e), l));
    }
    scalar::advanceLineSums(sums + i, reciprocal, row + i, entering + i, leaving + i, count - i);
}

__attribute__((target("avx2"))) void addRowToLineSumsAvx2(double* sums, const float* row,
                                                          int64_t count) {
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(row + i));
        const __m256d b = _mm256_cvtps_pd(_mm_loadu_ps(row + i + 4));
        _mm256_storeu_pd(sums + i, _mm256_add_pd(_mm256_loadu_pd(sums + i), a));
        _mm256_storeu_pd(sums + i + 4, _mm256_add_pd(_mm256_loadu_pd(sums + i + 4), b));
    }
    addRowToLineSumsSse2(sums + i, row + i, count - i);
}

__attribute__((target("avx2"))) void subtractRowFromLineSumsAvx2(double* sums, const float* row,
                                                                 int64_t count) {
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(row + i));
        const __m256d b = _mm256_cvtps_pd(_mm_loadu_ps(row + i + 4));
        _mm256_storeu_pd(sums + i, _mm256_sub_pd(_mm256_loadu_pd(sums + i), a));
        _mm256_storeu_pd(sums + i + 4, _mm256_sub_pd(_mm256_loadu_pd(sums + i + 4), b));
    }
    subtractRowFromLineSumsSse2(sums + i, row + i, count - i);
}

__attribute__((target("avx2"))) void lineSumsToMeansAvx2(const double* sums, double reciprocal,
                                                         float* row, int64_t count) {
    const __m256d r = _mm256_set1_pd(reciprocal);
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_ps(row + i, _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(sums + i), r)));
        _mm_storeu_ps(row + i + 4,
                      _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(sums + i + 4), r)));
    }
    lineSumsToMeansSse2(sums + i, reciprocal, row + i, count - i);
}

namespace {

// One step of four lanes at position p, as lineStepAvx2 in two halves.
inline void lineStepSse2(__m128d* sum, const __m128d* r, const float* in, float* out, int64_t lanes,
                         int64_t p, int64_t n) {
    const __m128 a = _mm_cvtpd_ps(_mm_mul_pd(sum[0], r[0]));
    const __m128 b = _mm_cvtpd_ps(_mm_mul_pd(sum[1], r[1]));
    _mm_storeu_ps(out + p * lanes, _mm_movelh_ps(a, b));
    const __m128 entering = _mm_loadu_ps(in + (p + n + 1) * lanes);
    sum[0] = _mm_add_pd(sum[0], _mm_cvtps_pd(entering));
    sum[1] = _mm_add_pd(sum[1], _mm_cvtps_pd(_mm_movehl_ps(entering, entering)));
    if (p < n) return;
    const __m128 leaving = _mm_loadu_ps(in + (p - n) * lanes);
    sum[0] = _mm_sub_pd(sum[0], _mm_cvtps_pd(leaving));
    sum[1] = _mm_sub_pd(sum[1], _mm_cvtps_pd(_mm_movehl_ps(leaving, leaving)));
}

}  // namespace

// Four lanes at a time: the zeros around a lane's samples add nothing to
// its sum (which starts at +0 and so never becomes -0), and blending keeps
// the other lanes' means.
void shortLineMeansSse2(const float* in, float* out, int64_t lanes, const int32_t* first,
                        const int32_t* last, int64_t n, const int32_t* groups, int64_t groupCount) {
    for (int64_t g = 0; g < groupCount; ++g) {
        const int64_t j = groups[g];
        const ShortLaneGroup group(first + j, last + j, n);
        const int64_t begin = group.begin;
        const int64_t end = group.end;
        __m128d sum[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
        for (int64_t p = begin; p <= end; ++p) {
            const __m128 x = _mm_loadu_ps(in + p * lanes + j);
            sum[0] = _mm_add_pd(sum[0], _mm_cvtps_pd(x));
            sum[1] = _mm_add_pd(sum[1], _mm_cvtps_pd(_mm_movehl_ps(x, x)));
        }
        const __m128 mean =
            _mm_movelh_ps(_mm_cvtpd_ps(_mm_div_pd(sum[0], _mm_cvtepi32_pd(group.count))),
                          _mm_cvtpd_ps(_mm_div_pd(
                              sum[1], _mm_cvtepi32_pd(_mm_shuffle_epi32(group.count, 0xEE)))));
        for (int64_t p = begin; p <= end; ++p) {
            const __m128i inside = group.shortLanesAt(p);
            const __m128 mask = _mm_castsi128_ps(inside);
            float* o = out + p * lanes + j;
            _mm_storeu_ps(o,
                          _mm_or_ps(_mm_and_ps(mask, mean), _mm_andnot_ps(mask, _mm_loadu_ps(o))));
        }
    }
}

// Block by block: each block of four lanes runs only over its lines'
// positions, its sums in registers, the reciprocals read, never divided.
// Zero samples outside a lane's range make every step the same for all
// lanes: adding or removing +0 leaves a running sum unchanged (it is never
// -0, since it starts at +0). So before the first lane's first position
// every sum is +0, and the sums start there from the samples of the window
// alone with the same bits.
void lineBoxMeansOfReciprocalsSse2(const float* in, float* out, int64_t lanes, int64_t length,
                                   const int32_t* first, const int32_t* last, int64_t n,
                                   const double* reciprocals) {
    for (int64_t j = 0; j < lanes; j += 4) {
        const int64_t begin = std::max<int64_t>(0, *std::min_element(first + j, first + j + 4));
        const int64_t end =
            std::min<int64_t>(length, *std::max_element(last + j, last + j + 4) + 1);
        if (begin >= end) continue;
        // Before begin every sample of the block is zero.
        __m128d sum[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
        for (int64_t q = begin; q <= begin + n; ++q) {
            const __m128 x = _mm_loadu_ps(in + q * lanes + j);
            sum[0] = _mm_add_pd(sum[0], _mm_cvtps_pd(x));
            sum[1] = _mm_add_pd(sum[1], _mm_cvtps_pd(_mm_movehl_ps(x, x)));
        }
        for (int64_t p = begin; p < end; ++p) {
            const __m128d r[2] = {_mm_loadu_pd(reciprocals + p * lanes + j),
                                  _mm_loadu_pd(reciprocals + p * lanes + j + 2)};
            lineStepSse2(sum, r, in + j, out + j, lanes, p, n);
        }
    }
}

namespace {

// One step of G blocks of four lanes at position p: the means with
// reciprocals r, the entering samples added, the leaving ones (from
// position n on) removed.
template <int G>
__attribute__((target("avx2"))) inline void lineStepAvx2(__m256d* sum, const __m256d* r,
                                                         const float* in, float* out, int64_t lanes,
                                                         int64_t p, int64_t n) {
    _Pragma("GCC unroll 4") for (int g = 0; g < G; ++g) {
        _mm_storeu_ps(out + p * lanes + 4 * g, _mm256_cvtpd_ps(_mm256_mul_pd(sum[g], r[g])));
        sum[g] =
            _mm256_add_pd(sum[g], _mm256_cvtps_pd(_mm_loadu_ps(in + (p + n + 1) * lanes + 4 * g)));
    }
    if (p < n) return;
    _Pragma("GCC unroll 4") for (int g = 0; g < G; ++g) {
        sum[g] = _mm256_sub_pd(sum[g], _mm256_cvtps_pd(_mm_loadu_ps(in + (p - n) * lanes + 4 * g)));
    }
}

}  // namespace

// As shortLineMeansSse2, four lanes to a register.
__attribute__((target("avx2"))) void shortLineMeansAvx2(const float* in, float* out, int64_t lanes,
                                                        const int32_t* first, const int32_t* last,
                                                        int64_t n, const int32_t* groups,
                                                        int64_t groupCount) {
    for (int64_t g = 0; g < groupCount; ++g) {
        const int64_t j = groups[g];
        const ShortLaneGroup group(first + j, last + j, n);
        const int64_t begin = group.begin;
        const int64_t end = group.end;
        __m256d sum = _mm256_setzero_pd();
        for (int64_t p = begin; p <= end; ++p)
            sum = _mm256_add_pd(sum, _mm256_cvtps_pd(_mm_loadu_ps(in + p * lanes + j)));
        const __m128 mean = _mm256_cvtpd_ps(_mm256_div_pd(sum, _mm256_cvtepi32_pd(group.count)));
        for (int64_t p = begin; p <= end; ++p) {
            const __m128i inside = group.shortLanesAt(p);
            float* o = out + p * lanes + j;
            _mm_storeu_ps(o, _mm_blendv_ps(_mm_loadu_ps(o), mean, _mm_castsi128_ps(inside)));
        }
    }
}

namespace {

// G blocks of four lanes (lane 0 of in and out, row stride `lanes`) through
// the positions from the first lane's first to the last lane's last only,
// as the SSE2 path does them; the blocks' sums are independent chains of
// additions, side by side.
template <int G>
__attribute__((target("avx2"))) inline void lineBoxMeansOfReciprocalsBlocksAvx2(
    const float* in, float* out, int64_t lanes, int64_t length, const int32_t* first,
    const int32_t* last, int64_t n, const double* reciprocals) {
    const int64_t begin = std::max<int64_t>(0, *std::min_element(first, first + 4 * G));
    const int64_t end = std::min<int64_t>(length, *std::max_element(last, last + 4 * G) + 1);
    if (begin >= end) return;
    // Before begin every sample of the blocks is zero.
    __m256d sum[G];
    for (int g = 0; g < G; ++g) sum[g] = _mm256_setzero_pd();
    for (int64_t q = begin; q <= begin + n; ++q) {
        for (int g = 0; g < G; ++g)
            sum[g] = _mm256_add_pd(sum[g], _mm256_cvtps_pd(_mm_loadu_ps(in + q * lanes + 4 * g)));
    }
    const int64_t split = std::clamp(n, begin, end);
    __m256d r[G];
    for (int64_t p = begin; p < split; ++p) {
        for (int g = 0; g < G; ++g) r[g] = _mm256_loadu_pd(reciprocals + p * lanes + 4 * g);
        lineStepAvx2<G>(sum, r, in, out, lanes, p, n);
    }
    for (int64_t p = split; p < end; ++p) {
        _Pragma("GCC unroll 4") for (int g = 0; g < G; ++g) {
            const __m256d mean =
                _mm256_mul_pd(sum[g], _mm256_loadu_pd(reciprocals + p * lanes + 4 * g));
            _mm_storeu_ps(out + p * lanes + 4 * g, _mm256_cvtpd_ps(mean));
            sum[g] = _mm256_add_pd(sum[g],
                                   _mm256_cvtps_pd(_mm_loadu_ps(in + (p + n + 1) * lanes + 4 * g)));
            sum[g] =
                _mm256_sub_pd(sum[g], _mm256_cvtps_pd(_mm_loadu_ps(in + (p - n) * lanes + 4 * g)));
        }
    }
}

}  // namespace

// Without divisions the steps wait on nothing but the additions: four
// chains side by side keep the adders busier than two.
__attribute__((target("avx2"))) void lineBoxMeansOfReciprocalsAvx2(const float* in, float* out,
                                                                   int64_t lanes, int64_t length,
                                                                   const int32_t* first,
                                                                   const int32_t* last, int64_t n,
                                                                   const double* reciprocals) {
    int64_t j = 0;
    for (; j + 16 <= lanes; j += 16)
        lineBoxMeansOfReciprocalsBlocksAvx2<4>(in + j, out + j, lanes, length, first + j, last + j,
                                               n, reciprocals + j);
    for (; j + 8 <= lanes; j += 8)
        lineBoxMeansOfReciprocalsBlocksAvx2<2>(in + j, out + j, lanes, length, first + j, last + j,
                                               n, reciprocals + j);
    for (; j < lanes; j += 4)
        lineBoxMeansOfReciprocalsBlocksAvx2<1>(in + j, out + j, lanes, length, first + j, last + j,
                                               n, reciprocals + j);
}

#else

void addRowToLineSumsSse2(double* sums, const float* row, int64_t count) {
    scalar::addRowToLineSums(sums, row, count);
}
void addRowToLineSumsAvx2(double* sums, const float* row, int64_t count) {
    scalar::addRowToLineSums(sums, row, count);
}
void subtractRowFromLineSumsSse2(double* sums, const float* row, int64_t count) {
    scalar::subtractRowFromLineSums(sums, row, count);
}
void subtractRowFromLineSumsAvx2(double* sums, const float* row, int64_t count) {
    scalar::subtractRowFromLineSums(sums, row, count);
}
void lineSumsToMeansSse2(const double* sums, double reciprocal, float* row, int64_t count) {
    scalar::lineSumsToMeans(sums, reciprocal, row, count);
}
void lineSumsToMeansAvx2(const double* sums, double reciprocal, float* row, int64_t count) {
    scalar::lineSumsToMeans(sums, reciprocal, row, count);
}

void advanceLineSumsSse2(double* sums, double reciprocal, float* row, const float* entering,
                         const float* leaving, int64_t count) {
    scalar::advanceLineSums(sums, reciprocal, row, entering, leaving, count);
}
void shrunkLineMeansSse2(const double* sums, const int32_t* first, const int32_t* last,
                         int64_t windowStart, int64_t windowEnd, float* row, int64_t count) {
    scalar::shrunkLineMeans(sums, first, last, windowStart, windowEnd, row, count);
}
void shrunkLineMeansAvx2(const double* sums, const int32_t* first, const int32_t* last,
                         int64_t windowStart, int64_t windowEnd, float* row, int64_t count) {
    scalar::shrunkLineMeans(sums, first, last, windowStart, windowEnd, row, count);
}
void advanceLineSumsAvx2(double* sums, double reciprocal, float* row, const float* entering,
                         const float* leaving, int64_t count) {
    scalar::advanceLineSums(sums, reciprocal, row, entering, leaving, count);
}

void shortLineMeansSse2(const float* in, float* out, int64_t lanes, const int32_t* first,
                        const int32_t* last, int64_t n, const int32_t* groups, int64_t groupCount) {
    scalar::shortLineMeans(in, out, lanes, first, last, n, groups, groupCount);
}

void shortLineMeansAvx2(const float* in, float* out, int64_t lanes, const int32_t* first,
                        const int32_t* last, int64_t n, const int32_t* groups, int64_t groupCount) {
    scalar::shortLineMeans(in, out, lanes, first, last, n, groups, groupCount);
}

void lineBoxMeansOfReciprocalsSse2(const float* in, float* out, int64_t lanes, int64_t length,
                                   const int32_t* first, const int32_t* last, int64_t n,
                                   const double*) {
    scalar::lineBoxMeans(in, out, lanes, length, first, last, n);
}

void lineBoxMeansOfReciprocalsAvx2(const float* in, float* out, int64_t lanes, int64_t length,
                                   const int32_t* first, const int32_t* last, int64_t n,
                                   const double*) {
    scalar::lineBoxMeans(in, out, lanes, length, first, last, n);
}

#endif

void shortLineMeans(const float* in, float* out, int64_t lanes, const int32_t* first,
                    const int32_t* last, int64_t n, const int32_t* groups, int64_t groupCount) {
    switch (activeSimdLevel()) {
        case SimdLevel::avx512:
        case SimdLevel::avx2:
            return shortLineMeansAvx2(in, out, lanes, first, last, n, groups, groupCount);
        case SimdLevel::sse2:
            return shortLineMeansSse2(in, out, lanes, first, last, n, groups, groupCount);
        default:
            return scalar::shortLineMeans(in, out, lanes, first, last, n, groups, groupCount);
    }
}

void lineBoxMeansOfReciprocals(const float* in, float* out, int64_t lanes, int64_t length,
                               const int32_t* first, const int32_t* last, int64_t n,
                               const double* reciprocals) {
    switch (activeSimdLevel()) {
        case SimdLevel::avx512:
        case SimdLevel::avx2:
            return lineBoxMeansOfReciprocalsAvx2(in, out, lanes, length, first, last, n,
                                                 reciprocals);
        case SimdLevel::sse2:
            return lineBoxMeansOfReciprocalsSse2(in, out, lanes, length, first, last, n,
                                                 reciprocals);
        default:
            return scalar::lineBoxMeans(in, out, lanes, length, first, last, n);
    }
}

LineSumKernels activeLineSumKernels() {
    switch (activeSimdLevel()) {
        case SimdLevel::avx512:
        case SimdLevel::avx2:
            return {addRowToLineSumsAvx2, subtractRowFromLineSumsAvx2, lineSumsToMeansAvx2,
                    advanceLineSumsAvx2, shrunkLineMeansAvx2};
        case SimdLevel::sse2:
            return {addRowToLineSumsSse2, subtractRowFromLineSumsSse2, lineSumsToMeansSse2,
                    advanceLineSumsSse2, shrunkLineMeansSse2};
        default:
            return {scalar::addRowToLineSums, scalar::subtractRowFromLineSums,
                    scalar::lineSumsToMeans, scalar::advanceLineSums, scalar::shrunkLineMeans};
    }
}

}  // namespace lumora
