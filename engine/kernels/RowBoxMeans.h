#pragma once

#include <cstdint>

namespace lumora {

// The row pass of the box means of dense width x height planes, one place
// for every caller so all give the same bits: dst = weight * the sum of the
// 2n + 1 samples centred on each sample along its row, mirrored at the row
// ends without repeating the edge sample, 0 < n < width. Rows of a multiple
// of 4 samples (at least 12) with n = 1 take three taps; other rows go three
// at a time in single precision, the last height % 3 of the plane one at a
// time in double precision.

bool rowBoxMeansTakeThreeTaps(int64_t width, int64_t n);

// How many rows the step starting at row y takes: 1 or 3.
int64_t rowBoxMeanStep(int64_t width, int64_t height, int64_t n, int64_t y);

// Rows y .. y + rowBoxMeanStep(...) - 1; src and dst point at row y and
// step width samples from row to row.
void rowBoxMeanStepAt(const float* src, float* dst, int64_t width, int64_t height, int64_t n,
                      float weight, int64_t y);

// Every row of the plane, the same steps in one loop.
void rowBoxMeans(const float* src, float* dst, int64_t width, int64_t height, int64_t n,
                 float weight);

}  // namespace lumora
