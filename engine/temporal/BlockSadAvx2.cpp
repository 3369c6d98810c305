#include "engine/temporal/BlockSadAvx2.h"

#include "engine/foundation/SimdPath.h"
#include "engine/temporal/BlockSad.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#define LUMORA_AVX2 __attribute__((target("avx2")))

namespace lumora::avx2 {

namespace {

// Rows y and y + 1 of 16 bytes each: one in each 128-bit half.
LUMORA_AVX2 inline __m256i rowPair(const uint8_t* row, int64_t stride) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + stride)), 1);
}

LUMORA_AVX2 inline __m256i row32(const uint8_t* row) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
}

// The four 64-bit sums of a psadbw accumulation added up.
LUMORA_AVX2 inline uint32_t total(__m256i sums) {
    const __m128i half =
        _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(half, _mm_srli_si128(half, 8))));
}

// kCount SADs against the current block (the eight around centre, then
// centre), row pair by row pair (16 wide) or row by row (32 wide): each
// current row is loaded once for all of them. Every 64-bit sum stays far
// below 2^31.
template <int64_t kSize, int kCount>
LUMORA_AVX2 inline void sadsAround(const uint8_t* centre, const uint8_t* current, int64_t stride,
                                   int64_t step, uint32_t* sads) {
    const uint8_t* candidates[kCount];
    for (int k = 0; k < kCount; ++k)
        candidates[k] = k < 8 ? centre + step * (kAroundY[k] * stride + kAroundX[k]) : centre;
    __m256i sums[kCount];
    for (__m256i& s : sums) s = _mm256_setzero_si256();
    constexpr int64_t kRowsPerStep = kSize == 16 ? 2 : 1;
    for (int64_t y = 0; y < kSize; y += kRowsPerStep) {
        const int64_t at = y * stride;
        if (kSize == 16) {
            const __m256i own = rowPair(current + at, stride);
            for (int k = 0; k < kCount; ++k)
                sums[k] = _mm256_add_epi64(
                    sums[k], _mm256_sad_epu8(own, rowPair(candidates[k] + at, stride)));
        } else {
            const __m256i own = row32(current + at);
            for (int k = 0; k < kCount; ++k)
                sums[k] =
                    _mm256_add_epi64(sums[k], _mm256_sad_epu8(own, row32(candidates[k] + at)));
        }
    }
    for (int k = 0; k < kCount; ++k) sads[k] = total(sums[k]);
}

}  // namespace

LUMORA_AVX2 uint16_t blockSad16(const uint8_t* a, const uint8_t* b, int64_t stride) {
    __m256i sum = _mm256_setzero_si256();
    for (int64_t y = 0; y < 16; y += 2) {
        const int64_t at = y * stride;
        sum = _mm256_add_epi64(sum,
                               _mm256_sad_epu8(rowPair(a + at, stride), rowPair(b + at, stride)));
    }
    return static_cast<uint16_t>(total(sum));
}

LUMORA_AVX2 uint32_t blockSad32(const uint8_t* a, const uint8_t* b, int64_t stride) {
    __m256i sum = _mm256_setzero_si256();
    for (int64_t y = 0; y < 32; ++y) {
        const int64_t at = y * stride;
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(row32(a + at), row32(b + at)));
    }
    return total(sum);
}

LUMORA_AVX2 void blockSadsAround(const uint8_t* centre, const uint8_t* current, int64_t stride,
                                 int64_t size, int64_t step, bool withCentre, uint32_t* sads) {
    if (size == 16) {
        return withCentre ? sadsAround<16, 9>(centre, current, stride, step, sads)
                          : sadsAround<16, 8>(centre, current, stride, step, sads);
    }
    return withCentre ? sadsAround<32, 9>(centre, current, stride, step, sads)
                      : sadsAround<32, 8>(centre, current, stride, step, sads);
}

}  // namespace lumora::avx2

#endif
