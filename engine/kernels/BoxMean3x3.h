#pragma once

#include <cstdint>

namespace lumora::avx2 {

// The 3 x 3 box mean of a dense width x height plane, width a multiple of 4
// and at least 12, height at least 2, in one pass: each row's three-tap sums
// s * ((left + centre) + right) go into a ring of four rows, from which
// running sums down the columns (started as centre + 2 * (0 + below)) give
// dst = s * sum. Mirrored at the edges without repeating the edge sample;
// the bits of boxSum3Taps along rows and the boxSumColumns strips down the
// columns. scratch holds 5 * width samples apart from src and dst; dst may
// be src.
void boxMean3x3(const float* src, float* dst, float* scratch, int64_t width, int64_t height,
                float s);

}  // namespace lumora::avx2
