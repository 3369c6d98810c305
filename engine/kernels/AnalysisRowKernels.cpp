#include "engine/kernels/AnalysisRowKernels.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"

#if LUMORA_SIMD_SSE2
#include <emmintrin.h>
#endif

namespace lumora {

namespace {

// rowShrinkDifferenceAboveThreshold past its vector body.
inline float shrinkDifferenceExactly(float a, float b, float t) {
    const float difference = a - b;
    const double q = std::fabs(double(difference)) / t;
    return static_cast<float>(q >= 1.0 ? a / q : a);
}

}  // namespace

namespace scalar {

void residualOfStrongestResponse(const float* strengths, const float* responses, int64_t stride,
                                 const float* scales, int64_t count, const float* band,
                                 float* residual, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        float best = 0.0f;
        int64_t bestRow = 0;
        for (int64_t j = 0; j < count; ++j) {
            const float value = strengths[j * stride + i] * scales[j];
            if (value >= best) {
                best = value;
                bestRow = j;
            }
        }
        residual[i] = band[i] - responses[bestRow * stride + i];
    }
}

void rootMeanSquaresOfSets(const float* const* sets, int count, int64_t n, float* out) {
    constexpr int kSets = 8;
    const float* s[kSets];
    for (int j = 0; j < kSets; ++j) s[j] = sets[j < count ? j : 0];
    double sum[kSets] = {};
    for (int64_t i = 0; i < n; ++i) {
        for (int j = 0; j < kSets; ++j) sum[j] += double(s[j][i]) * double(s[j][i]);
    }
    for (int j = 0; j < count; ++j) out[j] = static_cast<float>(std::sqrt(sum[j] / double(n)));
}

bool rowAllFinite(const float* a, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        if (!std::isfinite(a[i])) return false;
    }
    return true;
}

int64_t rowKeepBelow(const float* a, float x, float* d, int64_t n) {
    int64_t kept = 0;
    for (int64_t i = 0; i < n; ++i) {
        const float value = a[i];
        d[kept] = value;
        kept += value < x ? 1 : 0;
    }
    return kept;
}

int64_t rowKeepAtOrAbove(const float* a, float x, float* d, int64_t n) {
    int64_t kept = 0;
    for (int64_t i = 0; i < n; ++i) {
        const float value = a[i];
        d[kept] = value;
        kept += value >= x ? 1 : 0;
    }
    return kept;
}

}  // namespace scalar

namespace {

#if LUMORA_SIMD_SSE2
bool useAvx2() {
    return activeSimdLevel() >= SimdLevel::avx2;
}

// x - x is 0 for finite x and NaN for infinities and NaN.
bool allFiniteSse2(const float* a, int64_t body) {
    const __m128 zero = _mm_setzero_ps();
    __m128 finite = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int64_t i = 0; i < body; i += 8) {
        const __m128 x0 = _mm_loadu_ps(a + i);
        const __m128 x1 = _mm_loadu_ps(a + i + 4);
        finite = _mm_and_ps(finite, _mm_cmpeq_ps(_mm_sub_ps(x0, x0), zero));
        finite = _mm_and_ps(finite, _mm_cmpeq_ps(_mm_sub_ps(x1, x1), zero));
    }
    return _mm_movemask_ps(finite) == 0xF;
}

__m128 absPs(__m128 x) {
    return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}

// As rowSqrtAbs: the smallest normal float keeps rsqrt(0) * 0 at 0.
__m128 sqrtAbsEstimate(__m128 x) {
    const __m128 magnitude = absPs(x);
    return _mm_mul_ps(_mm_rsqrt_ps(_mm_add_ps(magnitude, _mm_set1_ps(1.1754944e-38f))), magnitude);
}

// As rowShrinkAboveThreshold on (x, x - y).
__m128 shrinkDifference(__m128 x, __m128 y, __m128 inverseThreshold) {
    const __m128 difference = _mm_sub_ps(x, y);
    const __m128 ratio =
        _mm_max_ps(_mm_mul_ps(absPs(difference), inverseThreshold), _mm_set1_ps(1.0f));
    return _mm_mul_ps(x, _mm_rcp_ps(ratio));
}
#endif

}  // namespace

#if LUMORA_SIMD_SSE2

void residualOfStrongestResponse(const float* strengths, const float* responses, int64_t stride,
                                 const float* scales, int64_t count, const float* band,
                                 float* residual, int64_t n) {
    const int64_t body = useAvx2() ? n - n % 8 : 0;
    if (body > 0) {
        avx2::residualOfStrongestResponse(strengths, responses, stride, scales, count, band,
                                          residual, body);
    }
    scalar::residualOfStrongestResponse(strengths + body, responses + body, stride, scales, count,
                                        band + body, residual + body, n - body);
}

void rowShrinkDifferenceAboveThreshold(const float* a, const float* b, float* d, float t,
                                       int64_t n) {
    const __m128 inverseThreshold = _mm_rcp_ps(_mm_set1_ps(t));
    const int64_t body = n - n % 16;
    if (useAvx2()) {
        avx2::rowShrinkDifferenceAboveThreshold(a, b, d, t, body);
    } else {
        for (int64_t i = 0; i < body; i += 4) {
            _mm_storeu_ps(d + i, shrinkDifference(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i),
                                                  inverseThreshold));
        }
    }
    for (int64_t i = body; i < n; ++i) d[i] = shrinkDifferenceExactly(a[i], b[i], t);
}

namespace {

// rowShrinkDifferenceAboveThreshold's vector estimate on every sample.
void shrinkDifferenceEstimate(const float* a, const float* b, float* d, float t, int64_t n) {
    const __m128 inverseThreshold = _mm_rcp_ps(_mm_set1_ps(t));
    const int64_t body = n - n % 4;
    for (int64_t i = 0; i < body; i += 4) {
        _mm_storeu_ps(d + i,
                      shrinkDifference(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i), inverseThreshold));
    }
    if (body == n) return;
    alignas(16) float x[4] = {};
    alignas(16) float y[4] = {};
    for (int64_t i = body; i < n; ++i) {
        x[i - body] = a[i];
        y[i - body] = b[i];
    }
    _mm_store_ps(x, shrinkDifference(_mm_load_ps(x), _mm_load_ps(y), inverseThreshold));
    for (int64_t i = body; i < n; ++i) d[i] = x[i - body];
}

}  // namespace

// Samples whose index lies in the whole plane's vector body take the
// estimate, the rest (fewer than 16, in the last runs) the exact division:
// those are worked out first, as the estimates may overwrite a.
void rowShrinkDifferenceAboveThresholdOfRuns(const float* a, const float* b, float* d, float t,
                                             const int32_t* offsets, int64_t runs, int64_t count,
                                             int64_t runStride, int64_t indexStep,
                                             int64_t planeSize) {
    const int64_t planeBody = planeSize - planeSize % 16;
    const auto estimated = [&](int64_t r) {
        const int64_t index = r * runStride;
        return index >= planeBody
                   ? int64_t(0)
                   : std::min(count, (planeBody - index + indexStep - 1) / indexStep);
    };
    float exact[16];
    int64_t exactCount = 0;
    for (int64_t r = runs - 1; r >= 0 && estimated(r) < count; --r) {
        for (int64_t i = estimated(r); i < count; ++i) {
            const int64_t at = offsets[r] + i;
            exact[exactCount++] = shrinkDifferenceExactly(a[at], b[at], t);
        }
    }
    if (useAvx2()) {
        avx2::rowShrinkDifferenceEstimateOfRuns(a, b, d, t, offsets, runs, count);
    } else {
        for (int64_t r = 0; r < runs; ++r)
            shrinkDifferenceEstimate(a + offsets[r], b + offsets[r], d + offsets[r], t, count);
    }
    exactCount = 0;
    for (int64_t r = runs - 1; r >= 0 && estimated(r) < count; --r) {
        for (int64_t i = estimated(r); i < count; ++i) d[offsets[r] + i] = exact[exactCount++];
    }
}

void rowSqrtAbsEstimate(const float* a, float* d, int64_t n) {
    const int64_t wide = useAvx2() ? n - n % 8 : 0;
    if (wide > 0) avx2::rowSqrtAbsEstimate(a, d, wide);
    const int64_t body = n - n % 4;
    for (int64_t i = wide; i < body; i += 4)
        _mm_storeu_ps(d + i, sqrtAbsEstimate(_mm_loadu_ps(a + i)));
    if (body == n) return;
    alignas(16) float rest[4] = {};
    for (int64_t i = body; i < n; ++i) rest[i - body] = a[i];
    _mm_store_ps(rest, sqrtAbsEstimate(_mm_load_ps(rest)));
    for (int64_t i = body; i < n; ++i) d[i] = rest[i - body];
}

void regionSqrtAbsEstimate(const float* a, int64_t stride, int64_t columns, int64_t rows,
                           float* d) {
    if (useAvx2()) return avx2::regionSqrtAbsEstimate(a, stride, columns, rows, d);
    for (int64_t r = 0; r < rows; ++r) rowSqrtAbsEstimate(a + r * stride, d + r * columns, columns);
}

void rootMeanSquaresOfSets(const float* const* sets, int count, int64_t n, float* out) {
    if (!useAvx2()) return scalar::rootMeanSquaresOfSets(sets, count, n, out);
    const float* s[8];
    for (int j = 0; j < 8; ++j) s[j] = sets[j < count ? j : 0];
    double sums[8];
    avx2::rootMeanSquaresOfSets(s, n, sums);
    for (int j = 0; j < count; ++j) out[j] = static_cast<float>(std::sqrt(sums[j] / double(n)));
}

bool rowAllFinite(const float* a, int64_t n) {
    const int64_t body = n - n % 8;
    const bool finite = useAvx2() ? avx2::rowAllFinite(a, body) : allFiniteSse2(a, body);
    return finite && scalar::rowAllFinite(a + body, n - body);
}

int64_t rowKeepBelow(const float* a, float x, float* d, int64_t n) {
    return useAvx2() ? avx2::rowKeepBelow(a, x, d, n) : scalar::rowKeepBelow(a, x, d, n);
}

int64_t rowKeepAtOrAbove(const float* a, float x, float* d, int64_t n) {
    return useAvx2() ? avx2::rowKeepAtOrAbove(a, x, d, n) : scalar::rowKeepAtOrAbove(a, x, d, n);
}

#else

void residualOfStrongestResponse(const float* strengths, const float* responses, int64_t stride,
                                 const float* scales, int64_t count, const float* band,
                                 float* residual, int64_t n) {
    scalar::residualOfStrongestResponse(strengths, responses, stride, scales, count, band, residual,
                                        n);
}

void rowShrinkDifferenceAboveThreshold(const float* a, const float* b, float* d, float t,
                                       int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = shrinkDifferenceExactly(a[i], b[i], t);
}

void rowShrinkDifferenceAboveThresholdOfRuns(const float* a, const float* b, float* d, float t,
                                             const int32_t* offsets, int64_t runs, int64_t count,
                                             int64_t, int64_t, int64_t) {
    for (int64_t r = 0; r < runs; ++r) {
        rowShrinkDifferenceAboveThreshold(a + offsets[r], b + offsets[r], d + offsets[r], t, count);
    }
}
void rowSqrtAbsEstimate(const float* a, float* d, int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = static_cast<float>(std::sqrt(std::fabs(double(a[i]))));
}

void regionSqrtAbsEstimate(const float* a, int64_t stride, int64_t columns, int64_t rows,
                           float* d) {
    for (int64_t r = 0; r < rows; ++r) rowSqrtAbsEstimate(a + r * stride, d + r * columns, columns);
}

void rootMeanSquaresOfSets(const float* const* sets, int count, int64_t n, float* out) {
    scalar::rootMeanSquaresOfSets(sets, count, n, out);
}

bool rowAllFinite(const float* a, int64_t n) {
    return scalar::rowAllFinite(a, n);
}

int64_t rowKeepBelow(const float* a, float x, float* d, int64_t n) {
    return scalar::rowKeepBelow(a, x, d, n);
}

int64_t rowKeepAtOrAbove(const float* a, float x, float* d, int64_t n) {
    return scalar::rowKeepAtOrAbove(a, x, d, n);
}

#endif

}  // namespace lumora
