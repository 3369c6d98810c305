#pragma once

#include <cstdint>

namespace lumora::avx2 {

// The AVX2 body of accumulateWeightedBytes: the first width - width mod 16
// columns of every row, with the bits of the step-by-step kernels. Returns
// the columns it took.
int64_t accumulateWeightedBytes(const uint8_t* const (&samples)[3], int planeCount,
                                int64_t sampleStride, const float* weight, int64_t weightStride,
                                int16_t* const (&accumulators)[3], uint8_t* weightSum,
                                int64_t width, int64_t rows);

}  // namespace lumora::avx2
