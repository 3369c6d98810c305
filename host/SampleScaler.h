#pragma once

#include <cstdint>

namespace lumora {

// A sample moved from one full scale to another, rounded to nearest with
// halves up: (value * to + from / 2) / from. Built once for a row, so that
// the division by `from` becomes a multiplication and a shift, which give
// the quotient exactly for every numerator below 2^32 (value, to and from
// up to 65535).
class SampleScaler {
public:
    SampleScaler(uint32_t from, uint32_t to);

    uint32_t operator()(uint32_t value) const {
        const uint64_t numerator = uint64_t(value) * to_ + half_;
        return uint32_t((unsigned __int128)numerator * multiplier_ >> shift_);
    }

private:
    uint64_t to_;
    uint64_t half_;
    uint64_t multiplier_;
    int shift_;
};

}  // namespace lumora
