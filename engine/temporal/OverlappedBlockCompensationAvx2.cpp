#include "engine/temporal/OverlappedBlockCompensationAvx2.h"

#include "engine/foundation/SimdPath.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#define LUMORA_AVX2 __attribute__((target("avx2")))

namespace lumora::avx2 {

namespace {

constexpr int64_t kWindow = 32;

LUMORA_AVX2 inline __m256i load256(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

LUMORA_AVX2 inline __m128i load128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

LUMORA_AVX2 inline void store256(void* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// Bits 32..63 of the unsigned products of the lanes of a and q.
LUMORA_AVX2 inline __m256i highHalves(__m256i a, __m256i q) {
    const __m256i even = _mm256_mul_epu32(a, q);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(q, 32));
    const __m256i evenHigh = _mm256_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256i oddHigh = _mm256_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_unpacklo_epi32(evenHigh, oddHigh);
}

// The packs work per 128-bit half: this puts the four quarters back in order.
constexpr int kQuartersInOrder = _MM_SHUFFLE(3, 1, 2, 0);

}  // namespace

// One row of the window is 32 bytes: two groups of 16 widened to 16 bits.
LUMORA_AVX2 void accumulateWeightedWindow(const uint8_t* window, int64_t windowStride,
                                          const int16_t* weights, int16_t* const* accumulatorRows,
                                          int64_t column, int64_t rowCount) {
    for (int64_t i = 0; i < rowCount; ++i) {
        int16_t* out = accumulatorRows[i] + column;
        const uint8_t* in = window + i * windowStride;
        const int16_t* w = weights + i * kWindow;
        const __m256i low = _mm256_cvtepu8_epi16(load128(in));
        const __m256i high = _mm256_cvtepu8_epi16(load128(in + 16));
        store256(out, _mm256_add_epi16(load256(out), _mm256_mullo_epi16(low, load256(w))));
        store256(out + 16,
                 _mm256_add_epi16(load256(out + 16), _mm256_mullo_epi16(high, load256(w + 16))));
    }
}

LUMORA_AVX2 void accumulateWeightedWindow(const uint16_t* window, int64_t windowStride,
                                          const int32_t* weights, int32_t* const* accumulatorRows,
                                          int64_t column, int64_t rowCount) {
    for (int64_t i = 0; i < rowCount; ++i) {
        int32_t* out = accumulatorRows[i] + column;
        const uint16_t* in = window + i * windowStride;
        const int32_t* w = weights + i * kWindow;
        for (int64_t j = 0; j < kWindow; j += 8) {
            // Samples below 2^16 times weights up to 16: exact in 32 bits.
            const __m256i samples = _mm256_cvtepu16_epi32(load128(in + j));
            store256(out + j, _mm256_add_epi32(load256(out + j),
                                               _mm256_mullo_epi32(samples, load256(w + j))));
        }
    }
}

LUMORA_AVX2 void accumulateWeightedWindow(const float* window, int64_t windowStride,
                                          const float* weights, float* const* accumulatorRows,
                                          int64_t column, int64_t rowCount) {
    for (int64_t i = 0; i < rowCount; ++i) {
        float* out = accumulatorRows[i] + column;
        const float* in = window + i * windowStride;
        const float* w = weights + i * kWindow;
        for (int64_t j = 0; j < kWindow; j += 8) {
            const __m256 product = _mm256_mul_ps(_mm256_loadu_ps(w + j), _mm256_loadu_ps(in + j));
            _mm256_storeu_ps(out + j, _mm256_add_ps(_mm256_loadu_ps(out + j), product));
        }
    }
}

// The signed high-half multiply is exact: both factors stay below 32768.
LUMORA_AVX2 int64_t normaliseAccumulatedRow(const int16_t* accumulator, const uint16_t* reciprocal,
                                            uint8_t* out, int64_t width) {
    int64_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i v0 = _mm256_mulhi_epi16(load256(accumulator + x), load256(reciprocal + x));
        const __m256i v1 =
            _mm256_mulhi_epi16(load256(accumulator + x + 16), load256(reciprocal + x + 16));
        store256(out + x, _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), kQuartersInOrder));
    }
    return x;
}

// High halves below 2^31: the signed pack of the biased values limits them
// to 0..65535.
LUMORA_AVX2 int64_t normaliseAccumulatedRow(const int32_t* accumulator, const uint32_t* reciprocal,
                                            uint16_t* out, int64_t width) {
    const __m256i bias32 = _mm256_set1_epi32(32768);
    const __m256i bias16 = _mm256_set1_epi16(-32768);
    int64_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i v0 =
            _mm256_sub_epi32(highHalves(load256(accumulator + x), load256(reciprocal + x)), bias32);
        const __m256i v1 = _mm256_sub_epi32(
            highHalves(load256(accumulator + x + 8), load256(reciprocal + x + 8)), bias32);
        const __m256i packed =
            _mm256_permute4x64_epi64(_mm256_packs_epi32(v0, v1), kQuartersInOrder);
        store256(out + x, _mm256_xor_si256(packed, bias16));
    }
    return x;
}

LUMORA_AVX2 int64_t normaliseAccumulatedRow(const float* accumulator, const float* reciprocal,
                                            float* out, int64_t width) {
    int64_t x = 0;
    for (; x + 8 <= width; x += 8) {
        _mm256_storeu_ps(out + x, _mm256_mul_ps(_mm256_loadu_ps(accumulator + x),
                                                _mm256_loadu_ps(reciprocal + x)));
    }
    return x;
}

}  // namespace lumora::avx2

#endif
