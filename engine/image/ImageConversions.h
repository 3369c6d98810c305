#pragma once

#include <cstdint>

#include "engine/foundation/SampleType.h"

namespace lumora {

// Row conversions between stored samples and the float working range 0..255.
// Strides are in bytes; width counts samples per row, rows the rows. Calls
// with a non-positive width or row count, or an unknown sample type, do
// nothing.

// Converts without dither: 8 -> 16 is x << 8, 16 -> 8 is x >> 8, 16 -> float
// scales by kUInt16ToWorkingScale, float -> 8/16 rounds (ties to even) and
// clamps; equal types are copied.
void convertSampleRows(const void* src, SampleType srcType, int64_t srcStride, void* dst,
                       SampleType dstType, int64_t dstStride, int64_t width, int64_t rows);

// Writes float rows into a typed destination with dither, the store of the
// filter passes. The dither sequence restarts with every call, so equal input
// gives equal output.
void storeFloatRows(const float* src, int64_t srcStride, void* dst, SampleType dstType,
                    int64_t dstStride, int64_t width, int64_t rows);

// dst = src per sample.
void loadFloatRows8(const uint8_t* src, int64_t srcStride, float* dst, int64_t dstStride,
                    int64_t width, int64_t rows);

// dst = src * kUInt16ToWorkingScale per sample.
void loadFloatRows16(const uint16_t* src, int64_t srcStride, float* dst, int64_t dstStride,
                     int64_t width, int64_t rows);

}  // namespace lumora
