#include "engine/AnalysisRowKernels.h"

#include <cmath>

#include "engine/SimdDispatch.h"
#include "engine/SimdPath.h"

#if LUMORA_SIMD_SSE2
#include <emmintrin.h>
#endif

namespace lumora {

namespace scalar {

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
    return activeSimdLevel() == SimdLevel::avx2;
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
#endif

}  // namespace

#if LUMORA_SIMD_SSE2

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
