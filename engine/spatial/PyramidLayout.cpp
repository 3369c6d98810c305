#include "engine/spatial/PyramidLayout.h"

#include <algorithm>
#include <cstring>

#include "engine/kernels/PyramidRows.h"
#include "engine/kernels/RowPrimitives.h"

namespace lumora {

namespace {

int64_t roundUpTo4(int64_t n) {
    return (n + 3) & ~int64_t(3);
}

// Floor division by 2^level for the non-negative positions of a tile.
int64_t scaleDown(int64_t position, int level) {
    return position >> level;
}

// One axis of a level window: [first, last] of the scaled span plus 4
// samples each side, clipped to a level of `size` samples.
void windowAxis(int64_t start, int64_t length, int64_t size, int level, int64_t& first,
                int64_t& count) {
    const int64_t lastCore = std::max(start, start + length - 1);
    first = std::clamp<int64_t>(scaleDown(start, level) - 4, 0, std::max<int64_t>(size - 1, 0));
    const int64_t last = std::min(size - 1, scaleDown(lastCore, level) + 4);
    count = std::max<int64_t>(last - first + 1, 0);
}

// Narrow sources (fewer than 4 columns), which the 4-column strips cannot
// cover, through the row references: the same float operations as the
// strips, so both agree bit for bit.
void expandNarrow(const float* source, float* destination, int64_t width, int64_t height,
                  int64_t dstStride) {
    float upper[8];
    float lower[8];
    const int64_t n = 2 * width;
    scalar::expandRow2x(source, width, upper);
    std::memcpy(destination, upper, sizeof(float) * size_t(n));
    for (int64_t k = 0; k + 1 < height; ++k) {
        scalar::expandRow2x(source + (k + 1) * width, width, lower);
        scalar::blendRows(upper, lower, 0.75f, 0.25f, destination + (2 * k + 1) * dstStride, n);
        scalar::blendRows(upper, lower, 0.25f, 0.75f, destination + (2 * k + 2) * dstStride, n);
        std::memcpy(upper, lower, sizeof upper);
    }
    std::memcpy(destination + (2 * height - 1) * dstStride, upper, sizeof(float) * size_t(n));
}

// Sources of 4 columns or more: 4-column strips; a width that is not a
// multiple of 4 ends with a strip overlapping the one before it, which
// rewrites the shared outputs with the same values.
void expandInStrips(const float* source, float* destination, int64_t width, int64_t height,
                    int64_t dstStride) {
    for (int64_t x = 0;; x += 4) {
        const int64_t strip = std::min(x, width - 4);
        expandStrip2x(source + strip, destination + 2 * strip, width, height, dstStride,
                      strip == 0 ? 1 : 0, strip + 4 == width ? 1 : 0);
        if (strip + 4 == width) break;
    }
}

}  // namespace

int64_t PyramidLayout::packedSize(int levelCount) const {
    if (levelCount <= 0) return 0;
    const int last = std::min(levelCount, kLevels) - 1;
    return offsets[last] + areas[last];
}

PyramidLayout computePyramidLayout(int64_t width, int64_t height) {
    PyramidLayout layout{};
    int64_t offset = 0;
    for (int i = 0; i < PyramidLayout::kLevels; ++i) {
        layout.widths[i] = width;
        layout.heights[i] = height;
        layout.oddWidth[i] = uint8_t(width % 2);
        layout.oddHeight[i] = uint8_t(height % 2);
        layout.areas[i] = width * height;
        layout.offsets[i] = offset;
        offset += roundUpTo4(layout.areas[i]);
        width /= 2;
        height /= 2;
    }
    return layout;
}

LevelWindow levelWindow(const PyramidLayout& layout, const TileCoreRect& core, int level) {
    LevelWindow window{};
    windowAxis(core.row, core.height, layout.heights[level], level, window.firstRow, window.rows);
    windowAxis(core.column, core.width, layout.widths[level], level, window.firstColumn,
               window.columns);
    if (window.rows == 0 || window.columns == 0) window.rows = window.columns = 0;
    return window;
}

void decimateRows2x2(const float* source, float* destination, int64_t width, int64_t height) {
    const int64_t halfWidth = width / 2;
    if (halfWidth == 0) return;
    for (int64_t r = 0; r < height / 2; ++r) {
        rowAverage2x2(source + 2 * r * width, destination + r * halfWidth, width);
    }
}

void expandLevel2x(const float* source, float* destination, int64_t width, int64_t height,
                   uint8_t oddWidth, uint8_t oddHeight) {
    const int64_t dstWidth = 2 * width + oddWidth;
    const int64_t dstHeight = 2 * height + oddHeight;
    if (width <= 0 || height <= 0) {
        std::fill(destination, destination + dstWidth * dstHeight, 0.0f);
        return;
    }
    if (RowExpansion::handles(width)) {
        RowExpansion::run(
            width, height, oddWidth, oddHeight,
            [&](int64_t r, float*) { return source + r * width; },
            [&](int64_t y) { return destination + y * dstWidth; }, [](int64_t, const float*) {});
        return;
    }
    if (width >= 4) {
        expandInStrips(source, destination, width, height, dstWidth);
    } else {
        expandNarrow(source, destination, width, height, dstWidth);
    }
    if (oddWidth) {
        for (int64_t r = 0; r < 2 * height; ++r) {
            float* row = destination + r * dstWidth;
            row[2 * width] = row[2 * width - 1];
        }
    }
    if (oddHeight) {
        float* last = destination + 2 * height * dstWidth;
        rowCopy(last, last - dstWidth, dstWidth * int64_t(sizeof(float)));
    }
}

void copyPlaneRect(const void* source, int64_t sourceRowLength, const LevelWindow& window,
                   void* destination, int64_t elementSize) {
    const auto* from = static_cast<const uint8_t*>(source);
    auto* to = static_cast<uint8_t*>(destination);
    const int64_t rowBytes = window.columns * elementSize;
    for (int64_t r = 0; r < window.rows; ++r) {
        const int64_t start = ((window.firstRow + r) * sourceRowLength + window.firstColumn);
        rowCopy(to + r * rowBytes, from + start * elementSize, rowBytes);
    }
}

}  // namespace lumora
