#pragma once

#include <cstdint>

namespace lumora {

// Sizes and packed positions of the five levels of a 2 x 2 pyramid over a
// width x height plane. Level i + 1 halves level i, rounding down; a level
// of a packed pyramid buffer has row length widths[i] and starts at
// offsets[i] samples (a multiple of 4, so levels keep the buffer's 16-byte
// alignment).
struct PyramidLayout {
    static constexpr int kLevels = 5;

    int64_t widths[kLevels];
    uint8_t oddWidth[kLevels];
    int64_t heights[kLevels];
    uint8_t oddHeight[kLevels];
    int64_t offsets[kLevels];
    int64_t areas[kLevels];

    // Samples a packed buffer needs for levels 0 .. levelCount - 1. A buffer
    // of 2 x width x height samples holds all five levels of any plane of 24
    // samples or more.
    int64_t packedSize(int levelCount) const;
};

PyramidLayout computePyramidLayout(int64_t width, int64_t height);

// The core of a tile inside its padded tile, in samples of level 0.
struct TileCoreRect {
    int64_t row;
    int64_t column;
    int64_t width;
    int64_t height;
};

// A rectangle of one pyramid level.
struct LevelWindow {
    int64_t firstRow;
    int64_t firstColumn;
    int64_t columns;
    int64_t rows;
};

// The part of level `level` that is processed for a tile: the core scaled
// to that level plus 4 samples on each side, clipped to the level. Empty
// only when the level itself is empty.
LevelWindow levelWindow(const PyramidLayout& layout, const TileCoreRect& core, int level);

// destination[r][c] = mean of the 2 x 2 block at (2r, 2c) of source for
// r < height / 2 and c < width / 2 (rounded down); an odd last row or
// column of the source is ignored. Row lengths width and width / 2.
void decimateRows2x2(const float* source, float* destination, int64_t width, int64_t height);

// Bilinear doubling of a width x height plane into (2 width + oddWidth) x
// (2 height + oddHeight) samples (that row length): weights 3/4 and 1/4
// along rows, then down columns, edge samples repeated; an odd extra last
// column or row repeats the one before it. An empty source gives zeros.
void expandLevel2x(const float* source, float* destination, int64_t width, int64_t height,
                   uint8_t oddWidth, uint8_t oddHeight);

// Copies the window of a plane of elementSize-byte elements (row length
// sourceRowLength elements) into a packed destination of window.columns
// elements per row.
void copyPlaneRect(const void* source, int64_t sourceRowLength, const LevelWindow& window,
                   void* destination, int64_t elementSize);

}  // namespace lumora
