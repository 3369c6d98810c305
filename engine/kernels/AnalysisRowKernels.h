#pragma once

#include <cstdint>

namespace lumora {

// Row kernels of the noise analysis. Each dispatched member gives the same
// result as its reference in namespace scalar on every SIMD path.

// True when every one of the n values is a finite number.
bool rowAllFinite(const float* a, int64_t n);

// Copies, in order, the values of a that are smaller than x (rowKeepBelow)
// or not smaller than x (rowKeepAtOrAbove) to d and returns how many. d has
// room for n values; it may be a itself (the kept values move to its start).
int64_t rowKeepBelow(const float* a, float x, float* d, int64_t n);
int64_t rowKeepAtOrAbove(const float* a, float x, float* d, int64_t n);

// d = a / max(1, |a - b| / t): rowShrinkAboveThreshold(a, a - b) in one
// pass, with the same arithmetic (the vector estimates on the first
// n - n % 16 samples, exact division on the rest).
void rowShrinkDifferenceAboveThreshold(const float* a, const float* b, float* d, float t,
                                       int64_t n);

// The values rowShrinkDifferenceAboveThreshold over a whole plane of
// planeSize samples gives, for runs of samples lying apart: run r holds
// count samples from offsets[r] on in each of a, b and d (d may be a or
// b), at plane indices r * runStride + i * indexStep (increasing). What
// lies between the runs is neither read nor written.
void rowShrinkDifferenceAboveThresholdOfRuns(const float* a, const float* b, float* d, float t,
                                             const int32_t* offsets, int64_t runs, int64_t count,
                                             int64_t runStride, int64_t indexStep,
                                             int64_t planeSize);

// d = sqrt|a| with the vector estimate of rowSqrtAbs on every sample (the
// exact root where no vector path exists): the values rowSqrtAbs gives
// inside its vector body, for rows cut out of a longer one.
void rowSqrtAbsEstimate(const float* a, float* d, int64_t n);

// rowSqrtAbsEstimate over rows of columns samples stride apart, densely
// into d.
void regionSqrtAbsEstimate(const float* a, int64_t stride, int64_t columns, int64_t rows, float* d);

// What remains of band after removing, per sample, the response of the
// strongest of count (1..255) directions: residual = band - response_k,
// k the row where strength_k * scales[k] is largest (starting from 0 at row
// 0, later rows winning ties). Rows of strengths and responses lie stride
// samples apart. Equals scaling each strength row (rowScale), then
// rowMaxWithIndex, rowSelectByIndex and subtractRows.
void residualOfStrongestResponse(const float* strengths, const float* responses, int64_t stride,
                                 const float* scales, int64_t count, const float* band,
                                 float* residual, int64_t n);

// The root mean squares of count (1..8) sets of n values each, summed side
// by side in double precision, each set in its own order (the bits of one
// sequential sum per set).
void rootMeanSquaresOfSets(const float* const* sets, int count, int64_t n, float* out);

namespace scalar {
void residualOfStrongestResponse(const float* strengths, const float* responses, int64_t stride,
                                 const float* scales, int64_t count, const float* band,
                                 float* residual, int64_t n);
void rootMeanSquaresOfSets(const float* const* sets, int count, int64_t n, float* out);
bool rowAllFinite(const float* a, int64_t n);
int64_t rowKeepBelow(const float* a, float x, float* d, int64_t n);
int64_t rowKeepAtOrAbove(const float* a, float x, float* d, int64_t n);
}  // namespace scalar

// AVX2 paths. The reciprocal and root estimates of the 256-bit
// instructions are those of the 128-bit ones lane by lane, so each gives
// the bits of the SSE2 path.
namespace avx2 {
// n a multiple of 16.
void rowShrinkDifferenceAboveThreshold(const float* a, const float* b, float* d, float t,
                                       int64_t n);
// n a multiple of 8.
void rowSqrtAbsEstimate(const float* a, float* d, int64_t n);
// rowShrinkDifferenceAboveThreshold's vector estimate on every sample of
// runs of count samples from offsets[r] on.
void rowShrinkDifferenceEstimateOfRuns(const float* a, const float* b, float* d, float t,
                                       const int32_t* offsets, int64_t runs, int64_t count);
void regionSqrtAbsEstimate(const float* a, int64_t stride, int64_t columns, int64_t rows, float* d);
// n a multiple of 8.
void residualOfStrongestResponse(const float* strengths, const float* responses, int64_t stride,
                                 const float* scales, int64_t count, const float* band,
                                 float* residual, int64_t n);
// count 8 (the sets repeated to fill them).
void rootMeanSquaresOfSets(const float* const* sets, int64_t n, double* sums);
// n a multiple of 8.
bool rowAllFinite(const float* a, int64_t n);
int64_t rowKeepBelow(const float* a, float x, float* d, int64_t n);
int64_t rowKeepAtOrAbove(const float* a, float x, float* d, int64_t n);
}  // namespace avx2

}  // namespace lumora
