#include "engine/foundation/SimdPath.h"
#include "engine/kernels/BandRuleKernels.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#define LUMORA_AVX2 __attribute__((target("avx2")))

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#include "engine/kernels/DirectionChoiceBody.h"
#pragma clang attribute pop
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#include "engine/kernels/DirectionChoiceBody.h"
#pragma GCC pop_options
#endif

// Every operation below is the one the replaced primitive's vector body
// performs, with its operands in the same order; the 256-bit reciprocal
// estimate is that of the 128-bit instruction lane by lane.
namespace lumora::avx2 {

namespace {

LUMORA_AVX2 inline __m256 load(const float* p) {
    return _mm256_loadu_ps(p);
}

LUMORA_AVX2 inline void store(float* p, __m256 v) {
    _mm256_storeu_ps(p, v);
}

LUMORA_AVX2 inline __m256 broadcast(float v) {
    return _mm256_set1_ps(v);
}

LUMORA_AVX2 inline __m256 absolute(__m256 x) {
    return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
}

// rowAffineClamp: min(max(s * x + t, lo), hi).
LUMORA_AVX2 inline __m256 affineClamp(__m256 x, __m256 s, __m256 t, __m256 lo, __m256 hi) {
    return _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(_mm256_mul_ps(s, x), t), lo), hi);
}

// Eight 32-bit lanes holding values 0..255 stored as eight bytes.
LUMORA_AVX2 inline void storeEightBytes(uint8_t* p, __m256i lanes) {
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

LUMORA_AVX2 inline __m256i loadEightBytes(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The lanes of the shared direction choice body; masks are whole lanes
// and selections blends.
struct Lanes {
    using F = __m256;
    using I = __m256i;
    using M = __m256;
    static constexpr int64_t kLanes = 8;
    LUMORA_AVX2 static F load(const float* p) { return avx2::load(p); }
    LUMORA_AVX2 static void store(float* p, F v) { avx2::store(p, v); }
    LUMORA_AVX2 static F splat(float v) { return broadcast(v); }
    LUMORA_AVX2 static F zero() { return _mm256_setzero_ps(); }
    LUMORA_AVX2 static F add(F a, F b) { return _mm256_add_ps(a, b); }
    LUMORA_AVX2 static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    LUMORA_AVX2 static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    LUMORA_AVX2 static F min(F a, F b) { return _mm256_min_ps(a, b); }
    LUMORA_AVX2 static F max(F a, F b) { return _mm256_max_ps(a, b); }
    LUMORA_AVX2 static I splatInt(int32_t v) { return _mm256_set1_epi32(v); }
    LUMORA_AVX2 static I zeroInt() { return _mm256_setzero_si256(); }
    LUMORA_AVX2 static I minInt(I a, I b) { return _mm256_min_epi32(a, b); }
    LUMORA_AVX2 static I loadBytes(const uint8_t* p) { return loadEightBytes(p); }
    LUMORA_AVX2 static void storeBytes(uint8_t* p, I v) { storeEightBytes(p, v); }
    LUMORA_AVX2 static M atLeast(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    LUMORA_AVX2 static M above(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    LUMORA_AVX2 static M equal(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)); }
    LUMORA_AVX2 static F select(M m, F a, F b) { return _mm256_blendv_ps(a, b, m); }
    LUMORA_AVX2 static I selectInt(M m, I a, I b) {
        return _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), m));
    }
};

}  // namespace

LUMORA_AVX2 void rowRampProduct(const float* x, const float* y, float* d, Ramp ramp,
                                bool rampSecond, int64_t n) {
    for (int64_t i = 0; i < n; i += 8) {
        const __m256 weight = rampLanes<Lanes>(ramp, load(x + i));
        const __m256 other = load(y + i);
        store(d + i, rampSecond ? _mm256_mul_ps(other, weight) : _mm256_mul_ps(weight, other));
    }
}

LUMORA_AVX2 void judgeResidualRow(const float* e, const float* directional, const float* residual,
                                  float* noise, Ramp ramp, bool smooth, int64_t n) {
    const __m256 half = broadcast(0.5f);
    for (int64_t i = 0; i < n; i += 8) {
        __m256 x = load(e + i);
        if (smooth) {
            x = _mm256_mul_ps(x, _mm256_add_ps(_mm256_mul_ps(half, load(directional + i)), half));
        }
        const __m256 product = _mm256_mul_ps(rampLanes<Lanes>(ramp, x), load(residual + i));
        store(noise + i, _mm256_add_ps(product, load(noise + i)));
    }
}

LUMORA_AVX2 void chooseDirections(const DirectionChoice& c, int64_t n) {
    chooseDirectionsWith<Lanes>(c, n);
}

LUMORA_AVX2 void correctionRow(const CorrectionTerms& t, float* c, int64_t n) {
    const __m256 negativeAmount = broadcast(-t.amount);
    const __m256 keptFactor = broadcast(t.keptFactor);
    const __m256 minusOne = broadcast(-1.0f);
    const __m256 one = broadcast(1.0f);
    const __m256 sharpening = broadcast(t.sharpening);
    const __m256 sharpeningPlusOne = broadcast(t.sharpening + 1.0f);
    const __m256 regularizer = broadcast(t.regularizer);
    const __m256 inverseThreshold = _mm256_rcp_ps(one);
    const bool sharpen = t.sharpening != 0.0f;
    for (int64_t i = 0; i < n; i += 8) {
        const __m256 estimate = load(t.estimate + i);
        const __m256 noise = load(t.noise + i);
        __m256 out;
        if (t.keepsTemporal) {
            const __m256 kept =
                affineClamp(_mm256_rcp_ps(noise), keptFactor, minusOne, minusOne, negativeAmount);
            out = _mm256_mul_ps(estimate, kept);
        } else {
            out = _mm256_mul_ps(negativeAmount, estimate);
        }
        if (sharpen) {
            __m256 g = _mm256_sub_ps(load(t.z + i), estimate);
            if (!t.aggressive) {
                __m256 q =
                    _mm256_div_ps(absolute(g), _mm256_add_ps(regularizer, load(t.amplitude + i)));
                q = _mm256_mul_ps(sharpeningPlusOne, q);
                const __m256 ratio =
                    _mm256_max_ps(_mm256_mul_ps(absolute(q), inverseThreshold), one);
                g = _mm256_mul_ps(g, _mm256_rcp_ps(ratio));
            }
            out = _mm256_add_ps(out, _mm256_mul_ps(sharpening, g));
        }
        store(c + i, _mm256_mul_ps(out, noise));
    }
}

}  // namespace lumora::avx2

#endif
