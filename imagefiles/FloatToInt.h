#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace lumora {

// Float-to-integer conversions for values read from untrusted files: a value
// outside the 32-bit range saturates and NaN gives 0, where a plain cast
// would be undefined.

inline int32_t saturateToInt32(double wholeValue) {
    if (std::isnan(wholeValue)) return 0;
    if (wholeValue <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (wholeValue >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(wholeValue);
}

// Truncation towards zero.
inline int32_t truncateToInt32(double value) {
    return saturateToInt32(std::trunc(value));
}

// Nearest integer, ties to even.
inline int32_t roundToInt32(double value) {
    return saturateToInt32(std::nearbyint(value));
}

}  // namespace lumora
