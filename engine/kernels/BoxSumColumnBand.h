#pragma once

#include <cstdint>

namespace lumora {

// One band of rows of running box sums down `columns` adjacent columns, a
// multiple of 4, each column on its own in single precision: for every row
// i < rows of the band, sums += entering[i] - leaving[i], then
// out[i] = s * sums. The rows of one band may lie anywhere (a ring of rows);
// sums carries the running sums from one band to the next. Per column the
// operations are those of the boxSumColumns strips, so both give the same
// bits whichever path runs.
void boxSumColumnBand(const float* const* entering, const float* const* leaving, float* const* out,
                      int64_t rows, float* sums, int64_t columns, float s);

namespace scalar {
// The same, one column at a time: the reference of the vector paths.
void boxSumColumnBand(const float* const* entering, const float* const* leaving, float* const* out,
                      int64_t rows, float* sums, int64_t columns, float s);
}  // namespace scalar

namespace avx2 {
void boxSumColumnBand(const float* const* entering, const float* const* leaving, float* const* out,
                      int64_t rows, float* sums, int64_t columns, float s);
}  // namespace avx2

}  // namespace lumora
