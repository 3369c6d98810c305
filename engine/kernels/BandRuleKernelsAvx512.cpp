#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"
#include "engine/kernels/BandRuleKernels.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl"))), \
                             apply_to = function)
#include "engine/kernels/DirectionChoiceBody.h"
#pragma clang attribute pop
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
#pragma GCC optimize("fp-contract=off")
#include "engine/kernels/DirectionChoiceBody.h"
#pragma GCC pop_options
#endif

namespace lumora::avx512 {

namespace {

// The lanes of the shared direction choice body: comparisons give masks
// and the selections are masked moves, exact copies as the blends are.
struct Lanes {
    using F = __m512;
    using I = __m512i;
    using M = __mmask16;
    static constexpr int64_t kLanes = 16;
    // Every lane. The members that would leave lanes undefined take their
    // zero-masked forms over all lanes, the same instructions and results,
    // which GCC 12 compiles without false uninitialized warnings.
    static constexpr __mmask16 kAll = 0xFFFF;
    LUMORA_AVX512 static F load(const float* p) { return _mm512_loadu_ps(p); }
    LUMORA_AVX512 static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
    LUMORA_AVX512 static F splat(float v) { return _mm512_set1_ps(v); }
    LUMORA_AVX512 static F zero() { return _mm512_setzero_ps(); }
    LUMORA_AVX512 static F add(F a, F b) { return _mm512_add_ps(a, b); }
    LUMORA_AVX512 static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
    LUMORA_AVX512 static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    LUMORA_AVX512 static F min(F a, F b) { return _mm512_maskz_min_ps(kAll, a, b); }
    LUMORA_AVX512 static F max(F a, F b) { return _mm512_maskz_max_ps(kAll, a, b); }
    LUMORA_AVX512 static I splatInt(int32_t v) { return _mm512_set1_epi32(v); }
    LUMORA_AVX512 static I zeroInt() { return _mm512_setzero_si512(); }
    LUMORA_AVX512 static I minInt(I a, I b) { return _mm512_maskz_min_epi32(kAll, a, b); }
    LUMORA_AVX512 static I loadBytes(const uint8_t* p) {
        return _mm512_maskz_cvtepu8_epi32(kAll,
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // Every value is below 255: narrowing keeps it as saturation would.
    LUMORA_AVX512 static void storeBytes(uint8_t* p, I v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_maskz_cvtepi32_epi8(kAll, v));
    }
    LUMORA_AVX512 static M atLeast(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
    LUMORA_AVX512 static M above(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    LUMORA_AVX512 static M equal(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
    LUMORA_AVX512 static F select(M m, F a, F b) { return _mm512_mask_mov_ps(a, m, b); }
    LUMORA_AVX512 static I selectInt(M m, I a, I b) { return _mm512_mask_mov_epi32(a, m, b); }
};

}  // namespace

LUMORA_AVX512 void chooseDirections(const DirectionChoice& c, int64_t n) {
    chooseDirectionsWith<Lanes>(c, n);
}

}  // namespace lumora::avx512

#endif
