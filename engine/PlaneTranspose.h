#pragma once

#include <cstdint>

namespace lumora {

// dst[x * height + y] = src[y * width + x]: a dense width x height plane
// turned into a dense height x width one. src and dst do not overlap.
void transposePlane(const float* src, int64_t width, int64_t height, float* dst);

// The paths, for tests; transposePlane picks one through activeSimdLevel().
void transposePlaneSse2(const float* src, int64_t width, int64_t height, float* dst);
void transposePlaneAvx2(const float* src, int64_t width, int64_t height, float* dst);

namespace scalar {
void transposePlane(const float* src, int64_t width, int64_t height, float* dst);
}  // namespace scalar

}  // namespace lumora
