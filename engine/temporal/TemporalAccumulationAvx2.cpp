#include "engine/temporal/TemporalAccumulationAvx2.h"

#include "engine/foundation/SimdPath.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#define LUMORA_AVX2 __attribute__((target("avx2")))

namespace lumora::avx2 {

namespace {

constexpr float kEighths = 8.0f;  // weight 1.0 in eighths

// Eight weights as eighths in 32-bit lanes: scaled, limited to 0..255 and
// rounded with ties to even, as the quantising row kernel does.
LUMORA_AVX2 inline __m256i eighths(const float* weight) {
    const __m256 scaled = _mm256_mul_ps(_mm256_set1_ps(kEighths), _mm256_loadu_ps(weight));
    return _mm256_cvtps_epi32(
        _mm256_min_ps(_mm256_max_ps(scaled, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
}

// Sixteen weights as eighths in 16-bit lanes, in order: the pack works per
// 128-bit half, the permute puts the quarters back.
LUMORA_AVX2 inline __m256i quantisedWeights(const float* weight) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(eighths(weight), eighths(weight + 8)),
                                    _MM_SHUFFLE(3, 1, 2, 0));
}

}  // namespace

LUMORA_AVX2 int64_t accumulateWeightedBytes(const uint8_t* const (&samples)[3], int planeCount,
                                            int64_t sampleStride, const float* weight,
                                            int64_t weightStride, int16_t* const (&accumulators)[3],
                                            uint8_t* weightSum, int64_t width, int64_t rows) {
    const int64_t body = width - width % 16;
    for (int64_t r = 0; r < rows; ++r) {
        const float* w = weight + r * weightStride;
        uint8_t* sums = weightSum + r * width;
        for (int64_t i = 0; i < body; i += 16) {
            const __m256i q = quantisedWeights(w + i);
            for (int p = 0; p < planeCount; ++p) {
                const uint8_t* in = samples[p] + r * sampleStride + i;
                int16_t* acc = accumulators[p] + r * width + i;
                const __m256i values =
                    _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
                const __m256i sum =
                    _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc)),
                                     _mm256_mullo_epi16(values, q));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc), sum);
            }
            const __m128i qBytes =
                _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
            auto* s = reinterpret_cast<__m128i*>(sums + i);
            _mm_storeu_si128(s, _mm_add_epi8(_mm_loadu_si128(s), qBytes));
        }
    }
    return body;
}

}  // namespace lumora::avx2

#endif
