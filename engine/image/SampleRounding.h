#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace lumora {

// Rounds with the processor's default mode (nearest, ties to even), as the
// vector conversions do. The argument must lie within the int32 range.
inline int32_t roundToInt(float v) {
    return _mm_cvtss_si32(_mm_set_ss(v));
}

// Clamps before an integer conversion so that out-of-range values and NaN
// (which becomes lo) never reach it.
inline float clampFloat(float v, float lo, float hi) {
    return v > lo ? (v < hi ? v : hi) : lo;
}

}  // namespace lumora
