#pragma once

#include <QString>

namespace lumora {

// The twelve zoom steps of the image views, 5 % to 400 %; index 8 is 100 %.
inline constexpr int kZoomFactorCount = 12;
inline constexpr int kZoomIndex100 = 8;
extern const double ZoomFactorTable[kZoomFactorCount];

// The factor of index 0..11, -1 for any other index.
double zoomFactorByIndex(int index);

// Display modes of one view: 0 normal, 1-3 R, G, B, 4-6 Y, Cr, Cb, 7-15 the
// high, mid and low bands of Y, Cr and Cb.
inline constexpr int kDisplayModeCount = 16;
// The label of a display mode ("Normal", "R", ..., "Cb Low"); not
// translated. Empty outside 0..15.
QString displayModeName(int mode);

}  // namespace lumora
