#pragma once

#include <cstdint>

namespace lumora {

// dst = the (2n + 1) x (2n + 1) box mean of a dense width x height plane:
// the mean along rows, then along columns, each mirrored at the plane edges
// without repeating the edge sample; n <= 0 copies. Gives the same bits as
// applyDirectionalLineFilter along rows into a plane and then along columns
// from it. Planes larger than the first-level cache pass their row means
// through a ring of a few rows at the start of scratch instead of a whole
// plane, and 3 x 3 means on AVX2 take one pass. scratch holds width * height
// samples and lies apart from src and dst; dst may be src.
void separableBoxMean(const float* src, float* dst, float* scratch, int64_t width, int64_t height,
                      int64_t n);

}  // namespace lumora
