#pragma once

#include <cstdint>

namespace lumora {

// dst[x * height + y] = src[y * width + x]: a dense width x height plane
// turned into a dense height x width one. src and dst do not overlap.
void transposePlane(const float* src, int64_t width, int64_t height, float* dst);

// The paths, for tests; transposePlane picks one through activeSimdLevel().
void transposePlaneSse2(const float* src, int64_t width, int64_t height, float* dst);
void transposePlaneAvx2(const float* src, int64_t width, int64_t height, float* dst);

// to[c][r] = from[r][c] for r < rows, c < columns: a transpose whose rows
// lie anywhere (from: rows pointers to columns samples each; to: columns
// pointers to rows samples each), none overlapping another.
void transposeRows(const float* const* from, int64_t rows, int64_t columns, float* const* to);

// to[r][c] = from[r][c]: rows copied one to one, for rows too short for a
// library copy's call to pay.
void copyRows(const float* const* from, int64_t rows, int64_t columns, float* const* to);

// to[r][c] = 0: rows cleared one by one, for rows too short for a library
// fill's call to pay.
void zeroRows(float* const* to, int64_t rows, int64_t columns);

// The paths, for tests; each picks one through activeSimdLevel().
void zeroRowsSse2(float* const* to, int64_t rows, int64_t columns);
void zeroRowsAvx2(float* const* to, int64_t rows, int64_t columns);
void copyRowsSse2(const float* const* from, int64_t rows, int64_t columns, float* const* to);
void copyRowsAvx2(const float* const* from, int64_t rows, int64_t columns, float* const* to);
void transposeRowsSse2(const float* const* from, int64_t rows, int64_t columns, float* const* to);
void transposeRowsAvx2(const float* const* from, int64_t rows, int64_t columns, float* const* to);

namespace scalar {
void transposePlane(const float* src, int64_t width, int64_t height, float* dst);
void transposeRows(const float* const* from, int64_t rows, int64_t columns, float* const* to);
void copyRows(const float* const* from, int64_t rows, int64_t columns, float* const* to);
void zeroRows(float* const* to, int64_t rows, int64_t columns);
}  // namespace scalar

}  // namespace lumora
