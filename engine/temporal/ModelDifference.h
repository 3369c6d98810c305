#pragma once

#include <cstdint>

#include "engine/foundation/SampleType.h"

namespace lumora {

// The difference of a stored picture to a tile already in a colour model, in
// one pass over the samples: for every sample of width x rows,
//   difference[m] = model[m] - forward_m(sample of planes 0..2 on 0..255)
// with forward_m the colour model converter's channel m (colourModel 0..2).
// planes point at the top-left samples, rows sourceStride bytes apart; model
// and difference rows are dense (row length = width). Each difference plane
// may be the model plane of the same index. Per sample the float operations
// and their order are those of converting the rows to float, applying the
// converter and subtracting, so the bits are the same.
void subtractModelSamples(const void* const (&planes)[3], SampleType type, int64_t sourceStride,
                          int32_t colourModel, const float* const (&model)[3],
                          float* const (&difference)[3], int64_t width, int64_t rows);

namespace scalar {

// The three-pass chain the fused kernel stands in for: convertSampleRows to
// float, the colour model converter, subtractRows; the reference it is
// checked against. Needs the three difference planes apart from the model.
void subtractModelSamples(const void* const (&planes)[3], SampleType type, int64_t sourceStride,
                          int32_t colourModel, const float* const (&model)[3],
                          float* const (&difference)[3], int64_t width, int64_t rows);

}  // namespace scalar

}  // namespace lumora
