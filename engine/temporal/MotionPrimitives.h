#pragma once

#include <cstdint>

namespace lumora {

// Margin in samples around every motion plane (pyramid levels, reciprocal
// planes, accumulators): block positions may reach this far outside a level.
constexpr int64_t kMotionMargin = 8;

// A plane with margins on every side. Sample (x, y), for -margin <= x <
// width + margin and -margin <= y < height + margin, lies at
// origin + y * stride + x * elementSize. Rows start 16-byte aligned relative
// to the buffer, and a row's right margin never overlaps the next row's left.
// The descriptor does not own its buffer: whoever attaches one frees it.
struct PlaneDescriptor {
    void* buffer = nullptr;      // start of the allocation, null until attached
    int64_t allocationSize = 0;  // stride * (height + 2 margin) + 16
    uint8_t* origin = nullptr;   // sample (0, 0), null until attached
    int64_t width = 0;
    int64_t height = 0;
    int64_t margin = 0;       // samples on every side
    int64_t stride = 0;       // bytes per row: elementSize * (width + 2 margin), multiple of 16
    int64_t elementSize = 0;  // 1, 2 or 4 bytes per sample
    int64_t rowBytes = 0;     // width * elementSize

    // Sets the geometry and derives stride and allocation size; buffer and
    // origin become null.
    void init(int64_t newWidth, int64_t newHeight, int64_t newMargin, int64_t newElementSize);
    // Uses block (at least allocationSize bytes) for the samples.
    void attach(void* block);
    // Zeroes every field.
    void clear();
    // Fills n margin samples on every side by mirroring without repeating
    // the edge (row -k = row k, column -k = column k); corners are mirrored in
    // both directions. Needs width > n and height > n. Writes samples only,
    // so a const descriptor (a view of someone else's buffer) may do it.
    void mirrorMargins(int64_t n) const;

    uint8_t* row(int64_t y) const { return origin + y * stride; }
    uint8_t* at(int64_t x, int64_t y) const { return origin + y * stride + x * elementSize; }
};

// One row of the 8-bit motion luma from the same row of an image's planes
// 0, 1 and 2 (for single-buffer images all three are the same row):
//   8-bit:  (p0 + 2 p1 + p2) >> 2
//   16-bit: (p0 + 2 p1 + p2) >> 10, limited to 255
//   float:  (2 p1 + p0 + p2) * 0.25 in single precision, rounded to nearest
//           with ties to even, limited to 0..255 (NaN gives 0)
// Rows may start anywhere; out may not overlap the inputs.
void motionLumaRow(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* out,
                   int64_t width);
void motionLumaRow(const uint16_t* p0, const uint16_t* p1, const uint16_t* p2, uint8_t* out,
                   int64_t width);
void motionLumaRow(const float* p0, const float* p1, const float* p2, uint8_t* out, int64_t width);

// One row of the next coarser level: out[j] = (a + b + c + d) >> 2 of the
// 2 x 2 samples upper[2j], upper[2j + 1], lower[2j], lower[2j + 1].
void halveMotionRows(const uint8_t* upper, const uint8_t* lower, uint8_t* out, int64_t outWidth);

// Plain one-sample-at-a-time references of the vector kernels above: the
// tests check the vector bodies against them, and they are the whole path
// where no vector unit is available.
namespace scalar {

void motionLumaRow(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* out,
                   int64_t width);
void motionLumaRow(const uint16_t* p0, const uint16_t* p1, const uint16_t* p2, uint8_t* out,
                   int64_t width);
void motionLumaRow(const float* p0, const float* p1, const float* p2, uint8_t* out, int64_t width);

}  // namespace scalar

}  // namespace lumora
