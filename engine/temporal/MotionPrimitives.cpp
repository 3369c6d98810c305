#include "engine/temporal/MotionPrimitives.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/SimdPath.h"

#if LUMORA_SIMD_SSE2
#include <emmintrin.h>
#endif

namespace lumora {

namespace {

int64_t roundUp16(int64_t n) {
    return (n + 15) & ~int64_t(15);
}

// Mirrors n samples of kSize bytes beyond both ends of a row (column -k =
// column k). Samples are moved as bytes, whatever their type.
template <int64_t kSize>
void mirrorRowEnds(uint8_t* row, int64_t width, int64_t n) {
    for (int64_t k = 1; k <= n; ++k) {
        std::memcpy(row - k * kSize, row + k * kSize, kSize);
        std::memcpy(row + (width - 1 + k) * kSize, row + (width - 1 - k) * kSize, kSize);
    }
}

template <int64_t kSize>
void mirrorColumns(const PlaneDescriptor& plane, int64_t n) {
    for (int64_t y = -n; y < plane.height + n; ++y)
        mirrorRowEnds<kSize>(plane.row(y), plane.width, n);
}

}  // namespace

void PlaneDescriptor::init(int64_t newWidth, int64_t newHeight, int64_t newMargin,
                           int64_t newElementSize) {
    buffer = nullptr;
    origin = nullptr;
    width = newWidth;
    height = newHeight;
    margin = newMargin;
    elementSize = newElementSize;
    rowBytes = width * elementSize;
    stride = roundUp16(elementSize * (width + 2 * margin));
    allocationSize = stride * (height + 2 * margin) + 16;
}

void PlaneDescriptor::attach(void* block) {
    buffer = block;
    // Margin rows down and at least margin samples in, on a 16-byte boundary.
    origin = static_cast<uint8_t*>(block) + roundUp16((stride + elementSize) * margin);
}

void PlaneDescriptor::clear() {
    *this = PlaneDescriptor();
}

void PlaneDescriptor::mirrorMargins(int64_t n) const {
    for (int64_t k = 1; k <= n; ++k) {
        std::memcpy(row(-k), row(k), static_cast<size_t>(rowBytes));
        std::memcpy(row(height - 1 + k), row(height - 1 - k), static_cast<size_t>(rowBytes));
    }
    if (elementSize == 1) mirrorColumns<1>(*this, n);
    if (elementSize == 2) mirrorColumns<2>(*this, n);
    if (elementSize == 4) mirrorColumns<4>(*this, n);
}

void halveMotionRows(const uint8_t* upper, const uint8_t* lower, uint8_t* out, int64_t outWidth) {
    for (int64_t j = 0; j < outWidth; ++j) {
        const int sum = upper[2 * j] + upper[2 * j + 1] + lower[2 * j] + lower[2 * j + 1];
        out[j] = static_cast<uint8_t>(sum >> 2);
    }
}

namespace scalar {

void motionLumaRow(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* out,
                   int64_t width) {
    for (int64_t i = 0; i < width; ++i) {
        out[i] = static_cast<uint8_t>((p0[i] + 2 * p1[i] + p2[i]) >> 2);
    }
}

void motionLumaRow(const uint16_t* p0, const uint16_t* p1, const uint16_t* p2, uint8_t* out,
                   int64_t width) {
    for (int64_t i = 0; i < width; ++i) {
        const int32_t luma = (int32_t(p0[i]) + 2 * int32_t(p1[i]) + int32_t(p2[i])) >> 10;
        out[i] = static_cast<uint8_t>(luma > 255 ? 255 : luma);
    }
}

void motionLumaRow(const float* p0, const float* p1, const float* p2, uint8_t* out, int64_t width) {
    for (int64_t i = 0; i < width; ++i) {
        float luma = (2.0f * p1[i] + p0[i] + p2[i]) * 0.25f;
        luma = luma > 0.0f ? luma : 0.0f;  // NaN gives 0, as the vector max does
        luma = luma < 255.0f ? luma : 255.0f;
        // nearbyint rounds to nearest with ties to even in the default mode.
        out[i] = static_cast<uint8_t>(std::nearbyint(luma));
    }
}

}  // namespace scalar

#if LUMORA_SIMD_SSE2

namespace {

__m128i loadu(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// (p0 + 2 p1 + p2) >> 2 of eight 8-bit samples widened to 16 bits.
__m128i lumaOf8Bytes(__m128i p0, __m128i p1, __m128i p2) {
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(p0, p2), _mm_add_epi16(p1, p1));
    return _mm_srli_epi16(sum, 2);
}

// (p0 + 2 p1 + p2) >> 10 of four 16-bit samples widened to 32 bits.
__m128i lumaOf4Words(__m128i p0, __m128i p1, __m128i p2) {
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(p0, p2), _mm_add_epi32(p1, p1));
    return _mm_srli_epi32(sum, 10);
}

__m128i lumaOf4Floats(const float* p0, const float* p1, const float* p2) {
    const __m128 b = _mm_loadu_ps(p1);
    __m128 luma = _mm_add_ps(_mm_add_ps(_mm_add_ps(b, b), _mm_loadu_ps(p0)), _mm_loadu_ps(p2));
    luma = _mm_mul_ps(luma, _mm_set1_ps(0.25f));
    luma = _mm_max_ps(luma, _mm_setzero_ps());  // NaN gives 0
    luma = _mm_min_ps(luma, _mm_set1_ps(255.0f));
    return _mm_cvtps_epi32(luma);  // rounds to nearest, ties to even
}

}  // namespace

void motionLumaRow(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* out,
                   int64_t width) {
    const int64_t body = width - width % 16;
    const __m128i zero = _mm_setzero_si128();
    for (int64_t i = 0; i < body; i += 16) {
        const __m128i a = loadu(p0 + i), b = loadu(p1 + i), c = loadu(p2 + i);
        const __m128i low = lumaOf8Bytes(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                         _mm_unpacklo_epi8(c, zero));
        const __m128i high = lumaOf8Bytes(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                          _mm_unpackhi_epi8(c, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
    scalar::motionLumaRow(p0 + body, p1 + body, p2 + body, out + body, width - body);
}

void motionLumaRow(const uint16_t* p0, const uint16_t* p1, const uint16_t* p2, uint8_t* out,
                   int64_t width) {
    const int64_t body = width - width % 8;
    const __m128i zero = _mm_setzero_si128();
    for (int64_t i = 0; i < body; i += 8) {
        const __m128i a = loadu(p0 + i), b = loadu(p1 + i), c = loadu(p2 + i);
        const __m128i low = lumaOf4Words(_mm_unpacklo_epi16(a, zero), _mm_unpacklo_epi16(b, zero),
                                         _mm_unpacklo_epi16(c, zero));
        const __m128i high = lumaOf4Words(_mm_unpackhi_epi16(a, zero), _mm_unpackhi_epi16(b, zero),
                                          _mm_unpackhi_epi16(c, zero));
        // Values are at most 255: the saturating packs only narrow them.
        const __m128i words = _mm_packs_epi32(low, high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, zero));
    }
    scalar::motionLumaRow(p0 + body, p1 + body, p2 + body, out + body, width - body);
}

void motionLumaRow(const float* p0, const float* p1, const float* p2, uint8_t* out, int64_t width) {
    const int64_t body = width - width % 8;
    const __m128i zero = _mm_setzero_si128();
    for (int64_t i = 0; i < body; i += 8) {
        const __m128i low = lumaOf4Floats(p0 + i, p1 + i, p2 + i);
        const __m128i high = lumaOf4Floats(p0 + i + 4, p1 + i + 4, p2 + i + 4);
        const __m128i words = _mm_packs_epi32(low, high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, zero));
    }
    scalar::motionLumaRow(p0 + body, p1 + body, p2 + body, out + body, width - body);
}

#else

void motionLumaRow(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* out,
                   int64_t width) {
    scalar::motionLumaRow(p0, p1, p2, out, width);
}

void motionLumaRow(const uint16_t* p0, const uint16_t* p1, const uint16_t* p2, uint8_t* out,
                   int64_t width) {
    scalar::motionLumaRow(p0, p1, p2, out, width);
}

void motionLumaRow(const float* p0, const float* p1, const float* p2, uint8_t* out, int64_t width) {
    scalar::motionLumaRow(p0, p1, p2, out, width);
}

#endif

}  // namespace lumora
