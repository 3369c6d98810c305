#include "gpu/FilterKernelSet.h"

#include <algorithm>

namespace lumora {

uint32_t rowMeanLocalBlockWidth(int64_t width, int64_t radius, uint64_t limit) {
    if (width <= 0 || radius < 0 || limit == 0) return 0;
    const int64_t e = std::min<int64_t>(width, int64_t(std::min<uint64_t>(limit, 1u << 30)));
    const int64_t block = std::max(e, (e + 2 * radius + 1) / 2);
    if (uint64_t(block) > limit || block + 2 * radius > kRowMeanTileFloats) return 0;
    return uint32_t(block);
}

}  // namespace lumora
