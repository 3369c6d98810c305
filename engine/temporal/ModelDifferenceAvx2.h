#pragma once

#include <cstdint>

#include "engine/foundation/SampleType.h"

namespace lumora::avx2 {

// The AVX2 body of subtractModelSamples: the first width - width mod 8
// samples of every row, the same float operations in the same order as the
// SSE2 body and the reference. Unaligned rows accepted.
void subtractModelSamples(const void* const (&planes)[3], SampleType type, int64_t sourceStride,
                          int32_t colourModel, const float* const (&model)[3],
                          float* const (&difference)[3], int64_t width, int64_t rows);

}  // namespace lumora::avx2
