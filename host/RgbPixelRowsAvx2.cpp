#include "engine/foundation/SimdPath.h"
#include "host/RgbPixelRows.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#include "host/PixelShufflesAvx2.h"

#define LUMORA_AVX2 __attribute__((target("avx2")))

namespace lumora::avx2 {

namespace {

// Eight pixels per step, four in each 128-bit lane.
constexpr int64_t kStepPixels = 8;
// A step reads or writes 16 bytes from the start of each lane's 12 bytes of
// triplets: the last lane reaches 4 bytes past the step's pixels, so a step
// needs two more pixels' worth of row after it.
constexpr int64_t kStepReach = kStepPixels + 2;

}  // namespace

LUMORA_AVX2 void hostPixelsFromRgb8(const uint8_t* rgb, int64_t width,
                                    const int32_t (&positions)[4], uint8_t* pixels) {
    uint8_t order[16];
    uint8_t fourth[16] = {};
    for (int p = 0; p < 4; ++p) {
        for (int c = 0; c < 3; ++c) order[4 * p + positions[c]] = uint8_t(3 * p + c);
        order[4 * p + positions[3]] = 0x80;  // shuffled in as zero
        fourth[4 * p + positions[3]] = 255;
    }
    const __m256i shuffle = inBothLanes(order);
    const __m256i alpha = inBothLanes(fourth);
    int64_t x = 0;
    for (; x + kStepReach <= width; x += kStepPixels) {
        const uint8_t* in = rgb + 3 * x;
        const __m256i triplets = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + 4 * x),
                            _mm256_or_si256(_mm256_shuffle_epi8(triplets, shuffle), alpha));
    }
    scalar::hostPixelsFromRgb8(rgb + 3 * x, width - x, positions, pixels + 4 * x);
}

LUMORA_AVX2 void rgb8FromHostPixels(const uint8_t* pixels, int64_t width,
                                    const int32_t (&positions)[4], uint8_t* rgb) {
    uint8_t order[16];
    for (int p = 0; p < 4; ++p) {
        for (int c = 0; c < 3; ++c) order[3 * p + c] = uint8_t(4 * p + positions[c]);
    }
    for (int i = 12; i < 16; ++i) order[i] = 0x80;
    const __m256i shuffle = inBothLanes(order);
    int64_t x = 0;
    for (; x + kStepReach <= width; x += kStepPixels) {
        const __m256i triplets = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 4 * x)), shuffle);
        uint8_t* out = rgb + 3 * x;
        // The upper lane's store covers the lower lane's four spare bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(triplets));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12),
                         _mm256_extracti128_si256(triplets, 1));
    }
    scalar::rgb8FromHostPixels(pixels + 4 * x, width - x, positions, rgb + 3 * x);
}

}  // namespace lumora::avx2

#else

namespace lumora::avx2 {

void hostPixelsFromRgb8(const uint8_t* rgb, int64_t width, const int32_t (&positions)[4],
                        uint8_t* pixels) {
    scalar::hostPixelsFromRgb8(rgb, width, positions, pixels);
}

void rgb8FromHostPixels(const uint8_t* pixels, int64_t width, const int32_t (&positions)[4],
                        uint8_t* rgb) {
    scalar::rgb8FromHostPixels(pixels, width, positions, rgb);
}

}  // namespace lumora::avx2

#endif
