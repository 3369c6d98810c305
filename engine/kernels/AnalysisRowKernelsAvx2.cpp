#include "engine/foundation/SimdPath.h"
#include "engine/kernels/AnalysisRowKernels.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#include <array>

#define LUMORA_AVX2 __attribute__((target("avx2,popcnt")))

namespace lumora::avx2 {

namespace {

// For each 8-bit lane mask, the lanes it selects moved to the front, in order.
struct LeftPackTable {
    std::array<std::array<int32_t, 8>, 256> lanes{};
    constexpr LeftPackTable() {
        for (int mask = 0; mask < 256; ++mask) {
            int k = 0;
            for (int lane = 0; lane < 8; ++lane) {
                if ((mask >> lane) & 1) lanes[mask][k++] = lane;
            }
        }
    }
};
constexpr LeftPackTable kLeftPack;

LUMORA_AVX2 inline __m256 absPs(__m256 x) {
    return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
}

// As rowShrinkAboveThreshold on (x, x - y).
LUMORA_AVX2 inline __m256 shrinkDifference(__m256 x, __m256 y, __m256 inverseThreshold) {
    const __m256 ratio = _mm256_max_ps(_mm256_mul_ps(absPs(_mm256_sub_ps(x, y)), inverseThreshold),
                                       _mm256_set1_ps(1.0f));
    return _mm256_mul_ps(x, _mm256_rcp_ps(ratio));
}

LUMORA_AVX2 inline __m256 sqrtAbsEstimate(__m256 x) {
    const __m256 magnitude = absPs(x);
    return _mm256_mul_ps(_mm256_rsqrt_ps(_mm256_add_ps(magnitude, _mm256_set1_ps(1.1754944e-38f))),
                         magnitude);
}

// Each group of 8 is written whole at the current end of the kept values:
// that end never passes the group's start, so the store stays within the n
// values of d and overwrites only values already read.
template <int kPredicate>
LUMORA_AVX2 int64_t keep(const float* a, float x, float* d, int64_t n) {
    const __m256 limit = _mm256_set1_ps(x);
    const int64_t body = n - n % 8;
    int64_t kept = 0;
    for (int64_t i = 0; i < body; i += 8) {
        const __m256 values = _mm256_loadu_ps(a + i);
        const int mask = _mm256_movemask_ps(_mm256_cmp_ps(values, limit, kPredicate));
        const __m256i lanes =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLeftPack.lanes[mask].data()));
        _mm256_storeu_ps(d + kept, _mm256_permutevar8x32_ps(values, lanes));
        kept += _mm_popcnt_u32(unsigned(mask));
    }
    return kept;
}

}  // namespace

// Four values of each of four sets, turned so that each vector holds one
// position of all four sets, squared and added to the sets' sums in order.
LUMORA_AVX2 inline __m256d addSquare(__m256d sums, __m128 position) {
    const __m256d x = _mm256_cvtps_pd(position);
    return _mm256_add_pd(sums, _mm256_mul_pd(x, x));
}

LUMORA_AVX2 inline __m256d addSquaresOfFour(const float* const* s, int64_t i, __m256d sums) {
    __m128 r0 = _mm_loadu_ps(s[0] + i);
    __m128 r1 = _mm_loadu_ps(s[1] + i);
    __m128 r2 = _mm_loadu_ps(s[2] + i);
    __m128 r3 = _mm_loadu_ps(s[3] + i);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    sums = addSquare(sums, r0);
    sums = addSquare(sums, r1);
    sums = addSquare(sums, r2);
    return addSquare(sums, r3);
}

LUMORA_AVX2 void rootMeanSquaresOfSets(const float* const* sets, int64_t n, double* sums) {
    __m256d low = _mm256_setzero_pd();
    __m256d high = _mm256_setzero_pd();
    const int64_t body = n - n % 4;
    for (int64_t i = 0; i < body; i += 4) {
        low = addSquaresOfFour(sets, i, low);
        high = addSquaresOfFour(sets + 4, i, high);
    }
    _mm256_storeu_pd(sums, low);
    _mm256_storeu_pd(sums + 4, high);
    for (int64_t i = body; i < n; ++i) {
        for (int j = 0; j < 8; ++j) sums[j] += double(sets[j][i]) * double(sets[j][i]);
    }
}

LUMORA_AVX2 void rowShrinkDifferenceAboveThreshold(const float* a, const float* b, float* d,
                                                   float t, int64_t n) {
    const __m256 inverseThreshold = _mm256_rcp_ps(_mm256_set1_ps(t));
    const __m256 one = _mm256_set1_ps(1.0f);
    for (int64_t i = 0; i < n; i += 8) {
        const __m256 x = _mm256_loadu_ps(a + i);
        const __m256 difference = _mm256_sub_ps(x, _mm256_loadu_ps(b + i));
        const __m256 ratio = _mm256_max_ps(_mm256_mul_ps(absPs(difference), inverseThreshold), one);
        _mm256_storeu_ps(d + i, _mm256_mul_ps(x, _mm256_rcp_ps(ratio)));
    }
}

LUMORA_AVX2 void rowShrinkDifferenceEstimateOfRuns(const float* a, const float* b, float* d,
                                                   float t, const int32_t* offsets, int64_t runs,
                                                   int64_t count) {
    const __m256 inverseThreshold = _mm256_rcp_ps(_mm256_set1_ps(t));
    const int64_t body = count - count % 8;
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(int32_t(count - body)),
                                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    for (int64_t r = 0; r < runs; ++r) {
        const float* x = a + offsets[r];
        const float* y = b + offsets[r];
        float* z = d + offsets[r];
        for (int64_t i = 0; i < body; i += 8)
            _mm256_storeu_ps(z + i, shrinkDifference(_mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i),
                                                     inverseThreshold));
        if (body == count) continue;
        _mm256_maskstore_ps(z + body, mask,
                            shrinkDifference(_mm256_maskload_ps(x + body, mask),
                                             _mm256_maskload_ps(y + body, mask), inverseThreshold));
    }
}

LUMORA_AVX2 void rowSqrtAbsEstimate(const float* a, float* d, int64_t n) {
    for (int64_t i = 0; i < n; i += 8)
        _mm256_storeu_ps(d + i, sqrtAbsEstimate(_mm256_loadu_ps(a + i)));
}

LUMORA_AVX2 void regionSqrtAbsEstimate(const float* a, int64_t stride, int64_t columns,
                                       int64_t rows, float* d) {
    const int64_t body = columns - columns % 8;
    for (int64_t r = 0; r < rows; ++r, a += stride, d += columns) {
        for (int64_t i = 0; i < body; i += 8) {
            _mm256_storeu_ps(d + i, sqrtAbsEstimate(_mm256_loadu_ps(a + i)));
        }
        if (body == columns) continue;
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(int32_t(columns - body)),
                                                _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_maskstore_ps(d + body, mask, sqrtAbsEstimate(_mm256_maskload_ps(a + body, mask)));
    }
}

LUMORA_AVX2 void residualOfStrongestResponse(const float* strengths, const float* responses,
                                             int64_t stride, const float* scales, int64_t count,
                                             const float* band, float* residual, int64_t n) {
    for (int64_t i = 0; i < n; i += 8) {
        __m256 best = _mm256_setzero_ps();
        __m256 response = _mm256_loadu_ps(responses + i);
        for (int64_t j = 0; j < count; ++j) {
            const __m256 value = _mm256_mul_ps(_mm256_loadu_ps(strengths + j * stride + i),
                                               _mm256_set1_ps(scales[j]));
            const __m256 takes = _mm256_cmp_ps(value, best, _CMP_GE_OQ);
            best = _mm256_blendv_ps(best, value, takes);
            response =
                _mm256_blendv_ps(response, _mm256_loadu_ps(responses + j * stride + i), takes);
        }
        _mm256_storeu_ps(residual + i, _mm256_sub_ps(_mm256_loadu_ps(band + i), response));
    }
}

LUMORA_AVX2 bool rowAllFinite(const float* a, int64_t n) {
    const __m256 zero = _mm256_setzero_ps();
    __m256 finite = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    for (int64_t i = 0; i < n; i += 8) {
        const __m256 x = _mm256_loadu_ps(a + i);
        finite = _mm256_and_ps(finite, _mm256_cmp_ps(_mm256_sub_ps(x, x), zero, _CMP_EQ_OQ));
    }
    return _mm256_movemask_ps(finite) == 0xFF;
}

LUMORA_AVX2 int64_t rowKeepBelow(const float* a, float x, float* d, int64_t n) {
    const int64_t kept = keep<_CMP_LT_OQ>(a, x, d, n);
    const int64_t body = n - n % 8;
    return kept + scalar::rowKeepBelow(a + body, x, d + kept, n - body);
}

LUMORA_AVX2 int64_t rowKeepAtOrAbove(const float* a, float x, float* d, int64_t n) {
    const int64_t kept = keep<_CMP_GE_OQ>(a, x, d, n);
    const int64_t body = n - n % 8;
    return kept + scalar::rowKeepAtOrAbove(a + body, x, d + kept, n - body);
}

}  // namespace lumora::avx2

#endif
