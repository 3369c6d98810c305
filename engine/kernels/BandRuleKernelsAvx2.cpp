#include "engine/foundation/SimdPath.h"
#include "engine/kernels/BandRuleKernels.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#define LUMORA_AVX2 __attribute__((target("avx2")))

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

struct RampLanes {
    __m256 scale, offset, zero, one;
    LUMORA_AVX2 explicit RampLanes(Ramp r)
        : scale(broadcast(r.scale)),
          offset(broadcast(r.offset)),
          zero(_mm256_setzero_ps()),
          one(broadcast(1.0f)) {}
    LUMORA_AVX2 __m256 operator()(__m256 x) const {
        return affineClamp(x, scale, offset, zero, one);
    }
};

// Eight 32-bit lanes holding values 0..255 stored as eight bytes.
LUMORA_AVX2 inline void storeEightBytes(uint8_t* p, __m256i lanes) {
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

LUMORA_AVX2 inline __m256i loadEightBytes(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

}  // namespace

LUMORA_AVX2 void rowRampProduct(const float* x, const float* y, float* d, Ramp ramp,
                                bool rampSecond, int64_t n) {
    const RampLanes r(ramp);
    for (int64_t i = 0; i < n; i += 8) {
        const __m256 weight = r(load(x + i));
        const __m256 other = load(y + i);
        store(d + i, rampSecond ? _mm256_mul_ps(other, weight) : _mm256_mul_ps(weight, other));
    }
}

LUMORA_AVX2 void judgeResidualRow(const float* e, const float* directional, const float* residual,
                                  float* noise, Ramp ramp, bool smooth, int64_t n) {
    const RampLanes r(ramp);
    const __m256 half = broadcast(0.5f);
    for (int64_t i = 0; i < n; i += 8) {
        __m256 x = load(e + i);
        if (smooth) {
            x = _mm256_mul_ps(x, _mm256_add_ps(_mm256_mul_ps(half, load(directional + i)), half));
        }
        const __m256 product = _mm256_mul_ps(r(x), load(residual + i));
        store(noise + i, _mm256_add_ps(product, load(noise + i)));
    }
}

// The rows are read in turn rather than gathered, each once: the loads
// stream, and the selections are exact copies either way. The coarser
// choice's row is known before the maximum, so its strength and response
// are picked up on the same pass.
template <bool kMerge>
LUMORA_AVX2 void chooseDirectionsBody(const DirectionChoice& c, int64_t n) {
    const RampLanes r(c.ramp);
    const float* const strengths = c.strengths;
    const float* const responses = c.responses;
    const int64_t stride = c.stride;
    const int64_t count = c.count;
    const __m256i last = _mm256_set1_epi32(int32_t(count - 1));
    const __m256 one = broadcast(1.0f);
    for (int64_t i = 0; i < n; i += 8) {
        __m256i row = _mm256_setzero_si256();
        if (kMerge) row = _mm256_min_epi32(loadEightBytes(c.choice + i), last);
        // rowMaxWithIndex, carrying the response of the row it picks.
        __m256 best = _mm256_setzero_ps();
        __m256i index = _mm256_setzero_si256();
        __m256 selected = _mm256_setzero_ps();
        __m256 rowStrength = _mm256_setzero_ps();
        __m256 rowResponse = _mm256_setzero_ps();
        for (int64_t j = 0; j < count; ++j) {
            const __m256i number = _mm256_set1_epi32(int32_t(j));
            const __m256 value = load(strengths + j * stride + i);
            const __m256 response = load(responses + j * stride + i);
            const __m256 takes = _mm256_cmp_ps(value, best, _CMP_GE_OQ);
            best = _mm256_blendv_ps(best, value, takes);
            index = _mm256_castps_si256(
                _mm256_blendv_ps(_mm256_castsi256_ps(index), _mm256_castsi256_ps(number), takes));
            selected = _mm256_blendv_ps(j == 0 ? response : selected, response, takes);
            if (kMerge) {
                const __m256 isRow = _mm256_castsi256_ps(_mm256_cmpeq_epi32(row, number));
                rowStrength = _mm256_blendv_ps(rowStrength, value, isRow);
                rowResponse = _mm256_blendv_ps(rowResponse, response, isRow);
            }
        }
        if (kMerge) {
            // The ramp, its product with the confidence, then rowMergeChoice.
            const __m256 c0 = r(best);
            const __m256 boost = _mm256_mul_ps(load(c.confidence + i), c0);
            if (c.updateConfidence) {
                store(c.confidence + i, _mm256_add_ps(_mm256_mul_ps(broadcast(-1.0f), c0), one));
            }
            storeEightBytes(c.choice + i, index);
            const __m256 v = _mm256_mul_ps(_mm256_add_ps(boost, one), rowStrength);
            const __m256 larger = _mm256_cmp_ps(v, best, _CMP_GT_OQ);
            best = _mm256_blendv_ps(best, v, larger);
            selected = _mm256_blendv_ps(selected, rowResponse, larger);
        }
        // subtractRows, the ramp and rowMultiply.
        store(c.residual + i, _mm256_sub_ps(load(c.clipped + i), selected));
        const __m256 directional = r(best);
        if (c.directional != nullptr) store(c.directional + i, directional);
        store(c.noise + i, _mm256_mul_ps(directional, selected));
    }
}

LUMORA_AVX2 void chooseDirections(const DirectionChoice& c, int64_t n) {
    if (c.confidence != nullptr) {
        chooseDirectionsBody<true>(c, n);
    } else {
        chooseDirectionsBody<false>(c, n);
    }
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
