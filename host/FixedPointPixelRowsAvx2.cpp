#include "engine/foundation/SimdPath.h"
#include "host/FixedPointPixelRows.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#include "host/PixelShufflesAvx2.h"

#define LUMORA_AVX2 __attribute__((target("avx2")))

namespace lumora::avx2 {

namespace {

// Four pixels per step, two in each 128-bit lane.
constexpr int64_t kStepPixels = 4;
// A step reads or writes 16 bytes from the start of each lane's 12 bytes of
// triplets: the last lane reaches 4 bytes past the step's pixels, so a step
// needs one more pixel's worth of row after it.
constexpr int64_t kStepReach = kStepPixels + 1;
constexpr int kFixedBits = 14;

// Shuffle bytes that move 16-bit sample `from` of a lane to sample `to`, or
// (from -1) clear it.
void moveSample(uint8_t (&order)[16], int to, int from) {
    order[2 * to] = from < 0 ? 0x80 : uint8_t(2 * from);
    order[2 * to + 1] = from < 0 ? 0x80 : uint8_t(2 * from + 1);
}

// Exact division of numerators below 2^31 by a divisor d of 1..65535: with
// 2^(l-1) < d <= 2^l, the multiplier floor(2^(31+l) / d) + 1 fits 32 bits
// and exceeds 2^(31+l) / d by at most 2^l / 2^(31+l), too little to carry
// a quotient past the next multiple of d.
struct Divider {
    __m256i multiplier;
    __m128i shift;
};

LUMORA_AVX2 Divider dividerFor(int32_t divisor) {
    int bits = 0;
    while ((int64_t(1) << bits) < divisor) ++bits;
    const int shift = 31 + bits;
    const uint64_t multiplier = (uint64_t(1) << shift) / uint64_t(divisor) + 1;
    return {_mm256_set1_epi32(int32_t(uint32_t(multiplier))), _mm_cvtsi32_si128(shift)};
}

LUMORA_AVX2 __m256i divide(__m256i numerators, const Divider& divider) {
    const __m256i even =
        _mm256_srl_epi64(_mm256_mul_epu32(numerators, divider.multiplier), divider.shift);
    const __m256i odd = _mm256_srl_epi64(
        _mm256_mul_epu32(_mm256_srli_epi64(numerators, 32), divider.multiplier), divider.shift);
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// Eight 16-bit samples rounded from maxval to 2.14, kept to their low 16
// bits, as 32-bit lanes.
LUMORA_AVX2 __m256i toFixedWide(__m128i samples, __m256i half, const Divider& divider) {
    const __m256i wide = _mm256_cvtepu16_epi32(samples);
    const __m256i quotients =
        divide(_mm256_add_epi32(_mm256_slli_epi32(wide, kFixedBits), half), divider);
    return _mm256_and_si256(quotients, _mm256_set1_epi32(0xFFFF));
}

// Sixteen samples rounded from maxval to 2.14 through 32-bit lanes.
LUMORA_AVX2 __m256i toFixed(__m256i samples, __m256i half, const Divider& divider) {
    const __m256i first = toFixedWide(_mm256_castsi256_si128(samples), half, divider);
    const __m256i second = toFixedWide(_mm256_extracti128_si256(samples, 1), half, divider);
    // Packing works per lane: groups of four come out as 0, 2, 1, 3.
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), _MM_SHUFFLE(3, 1, 2, 0));
}

// From the full scale 65535 the rounded v * 16384 / 65535 is (v + 2) >> 2
// for every v, the excess v / 262140 never reaching a quarter; the average
// of v >> 1 and 0 gives it without leaving 16 bits.
LUMORA_AVX2 __m256i fixedFromFull16(__m256i samples) {
    return _mm256_avg_epu16(_mm256_srli_epi16(samples, 1), _mm256_setzero_si256());
}

}  // namespace

LUMORA_AVX2 void fixed214PixelsFromRgb16(const uint16_t* rgb, int64_t width, int32_t maxval,
                                         const int32_t (&positions)[4], int16_t* pixels) {
    uint8_t order[16];
    uint16_t fourth[8] = {};
    for (int p = 0; p < 2; ++p) {
        for (int c = 0; c < 3; ++c) moveSample(order, 4 * p + positions[c], 3 * p + c);
        moveSample(order, 4 * p + positions[3], -1);
        fourth[4 * p + positions[3]] = 16384;
    }
    const __m256i shuffle = inBothLanes(order);
    const __m256i alpha =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fourth)));
    const __m256i half = _mm256_set1_epi32(maxval / 2);
    const Divider divider = dividerFor(maxval);
    const bool fromFull16 = maxval == 65535;
    int64_t x = 0;
    for (; x + kStepReach <= width; x += kStepPixels) {
        const uint16_t* in = rgb + 3 * x;
        const __m256i triplets = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 6)), 1);
        // Pixels 0 and 1 in the lower lane, 2 and 3 in the upper, the fourth zero.
        const __m256i spread = _mm256_shuffle_epi8(triplets, shuffle);
        const __m256i scaled =
            fromFull16 ? fixedFromFull16(spread) : toFixed(spread, half, divider);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + 4 * x),
                            _mm256_or_si256(scaled, alpha));
    }
    scalar::fixed214PixelsFromRgb16(rgb + 3 * x, width - x, maxval, positions, pixels + 4 * x);
}

LUMORA_AVX2 void rgb16FromFixed214Pixels(const int16_t* pixels, int64_t width,
                                         const int32_t (&positions)[4], int32_t maxval,
                                         uint16_t* rgb) {
    uint8_t order[16];
    for (int p = 0; p < 2; ++p) {
        for (int c = 0; c < 3; ++c) moveSample(order, 3 * p + c, 4 * p + positions[c]);
    }
    moveSample(order, 6, -1);
    moveSample(order, 7, -1);
    const __m256i shuffle = inBothLanes(order);
    const __m256i scale = _mm256_set1_epi16(int16_t(uint16_t(maxval)));
    const __m256i half = _mm256_set1_epi32(1 << (kFixedBits - 1));
    const __m256i one = _mm256_set1_epi16(1 << kFixedBits);
    int64_t x = 0;
    for (; x + kStepReach <= width; x += kStepPixels) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 4 * x));
        v = _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), one);
        // Dividing by 16384 is a shift: (v * maxval + 8192) >> 14 in 32 bits.
        const __m256i low = _mm256_mullo_epi16(v, scale);
        const __m256i high = _mm256_mulhi_epu16(v, scale);
        const __m256i first =
            _mm256_srli_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(low, high), half), kFixedBits);
        const __m256i second =
            _mm256_srli_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(low, high), half), kFixedBits);
        const __m256i triplets = _mm256_shuffle_epi8(_mm256_packus_epi32(first, second), shuffle);
        uint16_t* out = rgb + 3 * x;
        // The upper lane's store covers the lower lane's four spare bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(triplets));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 6),
                         _mm256_extracti128_si256(triplets, 1));
    }
    scalar::rgb16FromFixed214Pixels(pixels + 4 * x, width - x, positions, maxval, rgb + 3 * x);
}

}  // namespace lumora::avx2

#else

namespace lumora::avx2 {

void fixed214PixelsFromRgb16(const uint16_t* rgb, int64_t width, int32_t maxval,
                             const int32_t (&positions)[4], int16_t* pixels) {
    scalar::fixed214PixelsFromRgb16(rgb, width, maxval, positions, pixels);
}

void rgb16FromFixed214Pixels(const int16_t* pixels, int64_t width, const int32_t (&positions)[4],
                             int32_t maxval, uint16_t* rgb) {
    scalar::rgb16FromFixed214Pixels(pixels, width, positions, maxval, rgb);
}

}  // namespace lumora::avx2

#endif
