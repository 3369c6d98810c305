#pragma once

#include <cstdint>

namespace lumora {

// Row kernels between 16-bit RGB triplets of full scale maxval (frame files
// and streams) and 2.14 host pixels of four components, red, green and blue
// at positions[0..2] and the fourth at positions[3]. The dispatched entry
// points pick the widest path the processor runs (see SimdDispatch); every
// path gives the scalar references' samples.

// Each sample rounded from maxval to 16384 (1.0) as SampleScaler does, kept
// to its low 16 bits; writes kHostAlpha214 (16384) as the fourth component.
void fixed214PixelsFromRgb16(const uint16_t* rgb, int64_t width, int32_t maxval,
                             const int32_t (&positions)[4], int16_t* pixels);
// Each component clipped to 0..16384 and rounded from 16384 to maxval.
void rgb16FromFixed214Pixels(const int16_t* pixels, int64_t width, const int32_t (&positions)[4],
                             int32_t maxval, uint16_t* rgb);

namespace scalar {
void fixed214PixelsFromRgb16(const uint16_t* rgb, int64_t width, int32_t maxval,
                             const int32_t (&positions)[4], int16_t* pixels);
void rgb16FromFixed214Pixels(const int16_t* pixels, int64_t width, const int32_t (&positions)[4],
                             int32_t maxval, uint16_t* rgb);
}  // namespace scalar

// Four pixels at a time; positions must be an order of 0..3 and maxval
// within 1..65535 (the dispatched entry points fall back to the references
// for anything else).
namespace avx2 {
void fixed214PixelsFromRgb16(const uint16_t* rgb, int64_t width, int32_t maxval,
                             const int32_t (&positions)[4], int16_t* pixels);
void rgb16FromFixed214Pixels(const int16_t* pixels, int64_t width, const int32_t (&positions)[4],
                             int32_t maxval, uint16_t* rgb);
}  // namespace avx2

}  // namespace lumora
