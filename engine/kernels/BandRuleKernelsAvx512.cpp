#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"
#include "engine/kernels/BandRuleKernels.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

// The operations of the AVX2 bodies on 16 lanes, with their operands in the
// same order; comparisons give masks and the selections are masked moves,
// exact copies as the blends are.
namespace lumora::avx512 {

namespace {

// rowAffineClamp with lo 0 and hi 1: min(max(scale * x + offset, 0), 1).
struct RampLanes {
    __m512 scale, offset, zero, one;
    LUMORA_AVX512 explicit RampLanes(Ramp r)
        : scale(_mm512_set1_ps(r.scale)),
          offset(_mm512_set1_ps(r.offset)),
          zero(_mm512_setzero_ps()),
          one(_mm512_set1_ps(1.0f)) {}
    LUMORA_AVX512 __m512 operator()(__m512 x) const {
        return _mm512_min_ps(_mm512_max_ps(_mm512_add_ps(_mm512_mul_ps(scale, x), offset), zero),
                             one);
    }
};

template <bool kMerge>
LUMORA_AVX512 void chooseDirectionsBody(const DirectionChoice& c, int64_t n) {
    const RampLanes r(c.ramp);
    const float* const strengths = c.strengths;
    const float* const responses = c.responses;
    const int64_t stride = c.stride;
    const int64_t count = c.count;
    const __m512i last = _mm512_set1_epi32(int32_t(count - 1));
    const __m512 one = _mm512_set1_ps(1.0f);
    for (int64_t i = 0; i < n; i += 16) {
        __m512i row = _mm512_setzero_si512();
        if (kMerge) {
            row = _mm512_min_epi32(_mm512_cvtepu8_epi32(_mm_loadu_si128(
                                       reinterpret_cast<const __m128i*>(c.choice + i))),
                                   last);
        }
        // rowMaxWithIndex, carrying the response of the row it picks.
        __m512 best = _mm512_setzero_ps();
        __m512i index = _mm512_setzero_si512();
        __m512 selected = _mm512_setzero_ps();
        __m512 rowStrength = _mm512_setzero_ps();
        __m512 rowResponse = _mm512_setzero_ps();
        for (int64_t j = 0; j < count; ++j) {
            const __m512i number = _mm512_set1_epi32(int32_t(j));
            const __m512 value = _mm512_loadu_ps(strengths + j * stride + i);
            const __m512 response = _mm512_loadu_ps(responses + j * stride + i);
            const __mmask16 takes = _mm512_cmp_ps_mask(value, best, _CMP_GE_OQ);
            best = _mm512_mask_mov_ps(best, takes, value);
            index = _mm512_mask_mov_epi32(index, takes, number);
            selected = _mm512_mask_mov_ps(j == 0 ? response : selected, takes, response);
            if (kMerge) {
                const __mmask16 isRow = _mm512_cmpeq_epi32_mask(row, number);
                rowStrength = _mm512_mask_mov_ps(rowStrength, isRow, value);
                rowResponse = _mm512_mask_mov_ps(rowResponse, isRow, response);
            }
        }
        if (kMerge) {
            // The ramp, its product with the confidence, then rowMergeChoice.
            const __m512 c0 = r(best);
            const __m512 boost = _mm512_mul_ps(_mm512_loadu_ps(c.confidence + i), c0);
            if (c.updateConfidence) {
                _mm512_storeu_ps(c.confidence + i,
                                 _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(-1.0f), c0), one));
            }
            // Every index is below 255: narrowing keeps it as saturation would.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c.choice + i), _mm512_cvtepi32_epi8(index));
            const __m512 v = _mm512_mul_ps(_mm512_add_ps(boost, one), rowStrength);
            const __mmask16 larger = _mm512_cmp_ps_mask(v, best, _CMP_GT_OQ);
            best = _mm512_mask_mov_ps(best, larger, v);
            selected = _mm512_mask_mov_ps(selected, larger, rowResponse);
        }
        // subtractRows, the ramp and rowMultiply.
        _mm512_storeu_ps(c.residual + i, _mm512_sub_ps(_mm512_loadu_ps(c.clipped + i), selected));
        const __m512 directional = r(best);
        if (c.directional != nullptr) _mm512_storeu_ps(c.directional + i, directional);
        _mm512_storeu_ps(c.noise + i, _mm512_mul_ps(directional, selected));
    }
}

}  // namespace

LUMORA_AVX512 void chooseDirections(const DirectionChoice& c, int64_t n) {
    if (c.confidence != nullptr) {
        chooseDirectionsBody<true>(c, n);
    } else {
        chooseDirectionsBody<false>(c, n);
    }
}

}  // namespace lumora::avx512

#endif
