#pragma once

#include <cstdint>

namespace lumora::avx2 {

// AVX2 bodies of the compensation kernels, taken when the active SIMD level
// is avx2; arguments and results as in OverlappedBlockCompensation.h, the
// integer results exact and the float ones the same operations in the same
// order as the scalar references.
void accumulateWeightedWindow(const uint8_t* window, int64_t windowStride, const int16_t* weights,
                              int16_t* const* accumulatorRows, int64_t column, int64_t rowCount);
void accumulateWeightedWindow(const uint16_t* window, int64_t windowStride, const int32_t* weights,
                              int32_t* const* accumulatorRows, int64_t column, int64_t rowCount);
void accumulateWeightedWindow(const float* window, int64_t windowStride, const float* weights,
                              float* const* accumulatorRows, int64_t column, int64_t rowCount);

// The first width - width mod 32 (8-bit) or width - width mod 16 (16-bit)
// or width - width mod 8 (float) samples; returns how many it wrote. 8-bit
// accumulators and reciprocals below 32768, 16-bit accumulators
// non-negative, as the compensation gives them.
int64_t normaliseAccumulatedRow(const int16_t* accumulator, const uint16_t* reciprocal,
                                uint8_t* out, int64_t width);
int64_t normaliseAccumulatedRow(const int32_t* accumulator, const uint32_t* reciprocal,
                                uint16_t* out, int64_t width);
int64_t normaliseAccumulatedRow(const float* accumulator, const float* reciprocal, float* out,
                                int64_t width);

}  // namespace lumora::avx2
