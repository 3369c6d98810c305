#include "host/SampleScaler.h"

namespace lumora {

// For numerators n below 2^32 and 2^(l-1) < from <= 2^l, the multiplier
// m = floor(2^(32+l) / from) + 1 lies within 2^l / 2^(32+l) of 1 / from
// from above, close enough that floor(n * m / 2^(32+l)) never passes the
// next multiple of from: it is floor(n / from).
SampleScaler::SampleScaler(uint32_t from, uint32_t to) : to_(to), half_(from / 2) {
    if (from == 0) from = 1;  // no scale: rather a wrong level than a fault
    int bits = 0;
    while ((uint64_t(1) << bits) < from) ++bits;
    shift_ = 32 + bits;
    multiplier_ = (uint64_t(1) << shift_) / from + 1;
}

}  // namespace lumora
