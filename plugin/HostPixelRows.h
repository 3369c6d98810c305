#pragma once

#include <cstdint>

namespace lumora {

// Conversions of one line of host pixels (four interleaved components) to
// and from three Image rows. positions[c] is the index within the pixel of
// colour component c; the fourth component is never touched.

// 2.14 fixed point to the working range: 1.0 (16384) becomes 255.0.
constexpr float kFixed214ToWorking = 0.01556396484375f;   // 255 / 16384, exact
constexpr float kWorkingToFixed214 = 64.25098419189453f;  // nearest float to 16384 / 255

void readPixelRow8(const uint8_t* pixels, int64_t width, const int32_t positions[3], uint8_t* row0,
                   uint8_t* row1, uint8_t* row2);
void readPixelRow214(const int16_t* pixels, int64_t width, const int32_t positions[3], float* row0,
                     float* row1, float* row2);
void writePixelRow8(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2, int64_t width,
                    const int32_t positions[3], uint8_t* pixels);
void writePixelRow214(const float* row0, const float* row1, const float* row2, int64_t width,
                      const int32_t positions[3], int16_t* pixels);

// The 2.14 rows above pick the widest path the processor runs (see
// SimdDispatch); every path gives the scalar references' samples.
namespace scalar {
void readPixelRow214(const int16_t* pixels, int64_t width, const int32_t positions[3], float* row0,
                     float* row1, float* row2);
void writePixelRow214(const float* row0, const float* row1, const float* row2, int64_t width,
                      const int32_t positions[3], int16_t* pixels);
}  // namespace scalar

// Eight pixels at a time; the three positions must differ (the dispatched
// entry points fall back to the references otherwise).
namespace avx2 {
void readPixelRow214(const int16_t* pixels, int64_t width, const int32_t positions[3], float* row0,
                     float* row1, float* row2);
void writePixelRow214(const float* row0, const float* row1, const float* row2, int64_t width,
                      const int32_t positions[3], int16_t* pixels);
}  // namespace avx2

// One working-range sample as 2.14, truncated toward zero and saturated to
// the 16-bit range (NaN gives 0), so that overshoots never wrap around.
int16_t fixed214FromWorking(float sample);

}  // namespace lumora
