#include "engine/temporal/BlockSad.h"

#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"
#include "engine/temporal/BlockSadAvx2.h"

#if LUMORA_SIMD_SSE2
#include <emmintrin.h>
#endif

namespace lumora {

namespace scalar {

uint16_t blockSad16(const uint8_t* a, const uint8_t* b, int64_t stride) {
    uint32_t sum = 0;
    for (int64_t y = 0; y < 16; ++y) {
        for (int64_t x = 0; x < 16; ++x) {
            const int d = int(a[y * stride + x]) - int(b[y * stride + x]);
            sum += uint32_t(d < 0 ? -d : d);
        }
    }
    return static_cast<uint16_t>(sum);
}

uint32_t blockSad32(const uint8_t* a, const uint8_t* b, int64_t stride) {
    const int64_t down = 16 * stride;
    return uint32_t(blockSad16(a, b, stride)) + blockSad16(a + 16, b + 16, stride) +
           blockSad16(a + down, b + down, stride) +
           blockSad16(a + down + 16, b + down + 16, stride);
}

void blockSadsAround(const uint8_t* centre, const uint8_t* current, int64_t stride, int64_t size,
                     int64_t step, bool withCentre, uint32_t* sads) {
    for (int k = 0; k < (withCentre ? 9 : 8); ++k) {
        const uint8_t* candidate =
            k < 8 ? centre + step * (kAroundY[k] * stride + kAroundX[k]) : centre;
        sads[k] = size == 16 ? blockSad16(candidate, current, stride)
                             : blockSad32(candidate, current, stride);
    }
}

}  // namespace scalar

#if LUMORA_SIMD_SSE2

namespace {

__m128i rowSad(const uint8_t* a, const uint8_t* b) {
    return _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
}

uint16_t blockSad16Sse2(const uint8_t* a, const uint8_t* b, int64_t stride) {
    // Two rows per step; each 64-bit half collects the sums of 8 columns.
    __m128i sum = _mm_setzero_si128();
    for (int64_t y = 0; y < 16; y += 2) {
        const int64_t at = y * stride;
        sum = _mm_add_epi16(
            sum, _mm_add_epi16(rowSad(a + at, b + at), rowSad(a + at + stride, b + at + stride)));
    }
    // The halves stay below 32768 each; the block total (at most 65280) fits 16 bits.
    const __m128i total = _mm_adds_epu16(sum, _mm_srli_si128(sum, 8));
    return static_cast<uint16_t>(_mm_cvtsi128_si32(total));
}

uint32_t blockSad32Sse2(const uint8_t* a, const uint8_t* b, int64_t stride) {
    const int64_t down = 16 * stride;
    return uint32_t(blockSad16Sse2(a, b, stride)) + blockSad16Sse2(a + 16, b + 16, stride) +
           blockSad16Sse2(a + down, b + down, stride) +
           blockSad16Sse2(a + down + 16, b + down + 16, stride);
}

}  // namespace

uint16_t blockSad16(const uint8_t* a, const uint8_t* b, int64_t stride) {
    if (activeSimdLevel() >= SimdLevel::avx2) return avx2::blockSad16(a, b, stride);
    return blockSad16Sse2(a, b, stride);
}

uint32_t blockSad32(const uint8_t* a, const uint8_t* b, int64_t stride) {
    if (activeSimdLevel() >= SimdLevel::avx2) return avx2::blockSad32(a, b, stride);
    return blockSad32Sse2(a, b, stride);
}

void blockSadsAround(const uint8_t* centre, const uint8_t* current, int64_t stride, int64_t size,
                     int64_t step, bool withCentre, uint32_t* sads) {
    if (activeSimdLevel() >= SimdLevel::avx2)
        return avx2::blockSadsAround(centre, current, stride, size, step, withCentre, sads);
    for (int k = 0; k < (withCentre ? 9 : 8); ++k) {
        const uint8_t* candidate =
            k < 8 ? centre + step * (kAroundY[k] * stride + kAroundX[k]) : centre;
        sads[k] = size == 16 ? blockSad16Sse2(candidate, current, stride)
                             : blockSad32Sse2(candidate, current, stride);
    }
}

#else

uint16_t blockSad16(const uint8_t* a, const uint8_t* b, int64_t stride) {
    return scalar::blockSad16(a, b, stride);
}

uint32_t blockSad32(const uint8_t* a, const uint8_t* b, int64_t stride) {
    return scalar::blockSad32(a, b, stride);
}

void blockSadsAround(const uint8_t* centre, const uint8_t* current, int64_t stride, int64_t size,
                     int64_t step, bool withCentre, uint32_t* sads) {
    scalar::blockSadsAround(centre, current, stride, size, step, withCentre, sads);
}

#endif

}  // namespace lumora
