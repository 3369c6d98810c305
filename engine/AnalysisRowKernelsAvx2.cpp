#include "engine/AnalysisRowKernels.h"
#include "engine/SimdPath.h"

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
