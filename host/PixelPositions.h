#pragma once

#include <cstdint>

namespace lumora {

// Whether positions name each of a pixel's four components once: the
// vector row kernels shuffle whole pixels and need that.
inline bool isOrderOfFour(const int32_t (&positions)[4]) {
    int seen = 0;
    for (int32_t position : positions) {
        if (position < 0 || position > 3) return false;
        seen |= 1 << position;
    }
    return seen == 0xF;
}

}  // namespace lumora
