#pragma once

#include <cstdint>

namespace lumora {

// Row kernels between 8-bit RGB triplets (frame files and streams) and 8-bit
// host pixels of four components, red, green and blue at positions[0..2]
// and the fourth at positions[3]. The dispatched entry points pick the
// widest path the processor runs (see SimdDispatch); every path gives the
// scalar references' bytes.

// Writes kHostAlpha8 (255) as the fourth component.
void hostPixelsFromRgb8(const uint8_t* rgb, int64_t width, const int32_t (&positions)[4],
                        uint8_t* pixels);
void rgb8FromHostPixels(const uint8_t* pixels, int64_t width, const int32_t (&positions)[4],
                        uint8_t* rgb);

namespace scalar {
void hostPixelsFromRgb8(const uint8_t* rgb, int64_t width, const int32_t (&positions)[4],
                        uint8_t* pixels);
void rgb8FromHostPixels(const uint8_t* pixels, int64_t width, const int32_t (&positions)[4],
                        uint8_t* rgb);
}  // namespace scalar

// Byte shuffles of eight pixels at a time; positions must be an order of
// 0..3 (the dispatched entry points fall back to the references for any
// other).
namespace avx2 {
void hostPixelsFromRgb8(const uint8_t* rgb, int64_t width, const int32_t (&positions)[4],
                        uint8_t* pixels);
void rgb8FromHostPixels(const uint8_t* pixels, int64_t width, const int32_t (&positions)[4],
                        uint8_t* rgb);
}  // namespace avx2

}  // namespace lumora
