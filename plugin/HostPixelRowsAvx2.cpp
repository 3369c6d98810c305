#include "engine/foundation/SimdPath.h"
#include "plugin/HostPixelRows.h"

#if LUMORA_SIMD_SSE2
#include <immintrin.h>

#define LUMORA_AVX2 __attribute__((target("avx2")))

namespace lumora::avx2 {

namespace {

// Eight pixels per step: two 256-bit vectors of four pixels each.
constexpr int64_t kStepPixels = 8;

LUMORA_AVX2 __m256i inBothLanes(const uint8_t (&bytes)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// Shuffle bytes that move 16-bit sample `from` of a lane to sample `to`, or
// (from -1) clear it.
void moveSample(uint8_t (&order)[16], int to, int from) {
    order[2 * to] = from < 0 ? 0x80 : uint8_t(2 * from);
    order[2 * to + 1] = from < 0 ? 0x80 : uint8_t(2 * from + 1);
}

// The fourth component's position: the one the colour components leave.
int32_t fourthPosition(const int32_t positions[3]) {
    return 6 - positions[0] - positions[1] - positions[2];
}

// Eight samples as working-range floats.
LUMORA_AVX2 void storeWorking(__m128i samples, float* row) {
    const __m256 values = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(samples));
    _mm256_storeu_ps(row, _mm256_mul_ps(values, _mm256_set1_ps(kFixed214ToWorking)));
}

// Eight working-range samples as 2.14 in 32-bit lanes, as fixed214FromWorking
// gives them: NaN cleared first, then clamped to the 16-bit range and
// truncated.
LUMORA_AVX2 __m256i loadFixed(const float* row) {
    __m256 scaled = _mm256_mul_ps(_mm256_loadu_ps(row), _mm256_set1_ps(kWorkingToFixed214));
    scaled = _mm256_and_ps(scaled, _mm256_cmp_ps(scaled, scaled, _CMP_ORD_Q));
    scaled =
        _mm256_min_ps(_mm256_max_ps(scaled, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f));
    return _mm256_cvttps_epi32(scaled);
}

}  // namespace

LUMORA_AVX2 void readPixelRow214(const int16_t* pixels, int64_t width, const int32_t positions[3],
                                 float* row0, float* row1, float* row2) {
    // Per lane of two pixels: 32-bit units holding component 0, 1 and 2 of
    // both pixels, and a spare unit.
    uint8_t order[16];
    for (int c = 0; c < 3; ++c) {
        for (int p = 0; p < 2; ++p) moveSample(order, 2 * c + p, 4 * p + positions[c]);
    }
    moveSample(order, 6, -1);
    moveSample(order, 7, -1);
    const __m256i shuffle = inBothLanes(order);
    // Units of the two lanes side by side: 64-bit groups of four pixels'
    // component 0, 1, 2 and the spare.
    const __m256i gather = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int64_t x = 0;
    for (; x + kStepPixels <= width; x += kStepPixels) {
        const int16_t* in = pixels + 4 * x;
        const __m256i first = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), shuffle),
            gather);
        const __m256i second = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16)),
                                shuffle),
            gather);
        // Components 0 and 2 of all eight pixels, and component 1.
        const __m256i outer = _mm256_unpacklo_epi64(first, second);
        const __m256i middle = _mm256_unpackhi_epi64(first, second);
        storeWorking(_mm256_castsi256_si128(outer), row0 + x);
        storeWorking(_mm256_castsi256_si128(middle), row1 + x);
        storeWorking(_mm256_extracti128_si256(outer, 1), row2 + x);
    }
    scalar::readPixelRow214(pixels + 4 * x, width - x, positions, row0 + x, row1 + x, row2 + x);
}

LUMORA_AVX2 void writePixelRow214(const float* row0, const float* row1, const float* row2,
                                  int64_t width, const int32_t positions[3], int16_t* pixels) {
    // Per lane of two pixels in component order 0, 1, 2, spare: each to its
    // position; the fourth component comes from the frame.
    uint8_t order[16];
    uint8_t keep[16] = {};
    const int32_t fourth = fourthPosition(positions);
    for (int p = 0; p < 2; ++p) {
        for (int c = 0; c < 3; ++c) moveSample(order, 4 * p + positions[c], 4 * p + c);
        moveSample(order, 4 * p + fourth, -1);
        keep[8 * p + 2 * fourth] = keep[8 * p + 2 * fourth + 1] = 0xFF;
    }
    const __m256i shuffle = inBothLanes(order);
    const __m256i kept = inBothLanes(keep);
    int64_t x = 0;
    for (; x + kStepPixels <= width; x += kStepPixels) {
        // Per lane, four pixels: components 0 and 1, then 2 and zeros.
        const __m256i near = _mm256_packs_epi32(loadFixed(row0 + x), loadFixed(row1 + x));
        const __m256i far = _mm256_packs_epi32(loadFixed(row2 + x), _mm256_setzero_si256());
        const __m256i low = _mm256_unpacklo_epi16(near, far);
        const __m256i high = _mm256_unpackhi_epi16(near, far);
        // Pixels 0, 1 | 4, 5 and 2, 3 | 6, 7 with their components in order.
        const __m256i pairsA = _mm256_unpacklo_epi16(low, high);
        const __m256i pairsB = _mm256_unpackhi_epi16(low, high);
        int16_t* out = pixels + 4 * x;
        const __m256i pixelsA = _mm256_permute2x128_si256(pairsA, pairsB, 0x20);
        const __m256i pixelsB = _mm256_permute2x128_si256(pairsA, pairsB, 0x31);
        __m256i* at = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_shuffle_epi8(pixelsA, shuffle),
                                                   _mm256_loadu_si256(at), kept));
        _mm256_storeu_si256(at + 1, _mm256_blendv_epi8(_mm256_shuffle_epi8(pixelsB, shuffle),
                                                       _mm256_loadu_si256(at + 1), kept));
    }
    scalar::writePixelRow214(row0 + x, row1 + x, row2 + x, width - x, positions, pixels + 4 * x);
}

}  // namespace lumora::avx2

#else

namespace lumora::avx2 {

void readPixelRow214(const int16_t* pixels, int64_t width, const int32_t positions[3], float* row0,
                     float* row1, float* row2) {
    scalar::readPixelRow214(pixels, width, positions, row0, row1, row2);
}

void writePixelRow214(const float* row0, const float* row1, const float* row2, int64_t width,
                      const int32_t positions[3], int16_t* pixels) {
    scalar::writePixelRow214(row0, row1, row2, width, positions, pixels);
}

}  // namespace lumora::avx2

#endif
