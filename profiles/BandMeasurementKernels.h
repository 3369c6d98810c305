#pragma once

#include <cstdint>

namespace lumora {

struct DirectionalLineFilter;

// Plane operations shared by the band noise and band energy measurements.
// Planes are dense float planes (row length = width); src and dst differ
// unless noted.

// True when every one of the n values is a finite number.
bool allFinite(const float* values, int64_t n);

// dst = box mean of src with half-length h along rows, then columns
// (mirrored ends); tmp is a scratch plane of the same size.
void boxMeanPlane(const DirectionalLineFilter& rows, const DirectionalLineFilter& columns,
                  const float* src, float* dst, float* tmp, int64_t h);

// rowSqrtAbs(a, d, n), its vector body running on the widest path.
void sqrtAbsPlane(const float* a, float* d, int64_t n);

// One pyramid step of a width x height level: next (width / 2 x height / 2)
// = the 2 x 2 decimation of its 3 x 3 box mean, band = level - next expanded
// back to the level's size. tmp is a scratch plane of the level's size.
void splitPyramidLevel(const float* level, float* band, float* next, float* tmp, int64_t width,
                       int64_t height);

// The region of a width x height plane left after dropping, on each side,
// min(maxMargin, (side - min(side, minSize)) / 2) samples.
struct InnerRegion {
    int64_t firstRow;
    int64_t firstColumn;
    int64_t columns;
    int64_t rows;
    int64_t count() const { return columns * rows; }
};
InnerRegion innerRegion(int64_t width, int64_t height, int64_t maxMargin, int64_t minSize);

// Copies the region of plane (row length width) densely into dst.
void copyInnerRegion(const float* plane, int64_t width, const InnerRegion& region, float* dst);

// sqrt(|box mean of src^2|), the local amplitude over (2h + 1)^2 samples,
// in region only, densely into dst; plane and tmp are scratch planes.
void localRmsInnerRegion(const DirectionalLineFilter& rows, const DirectionalLineFilter& columns,
                         const float* src, const InnerRegion& region, float* dst, float* plane,
                         float* tmp, int64_t h);

// localRmsInnerRegion with the squares given; plane may be squares itself.
void boxRmsInnerRegion(const DirectionalLineFilter& rows, const DirectionalLineFilter& columns,
                       const float* squares, const InnerRegion& region, float* dst, float* plane,
                       float* tmp, int64_t h);

// The values rowSqrtAbs over the whole width x height plane gives in
// region, densely into dst.
void sqrtAbsInnerRegion(const float* plane, int64_t width, int64_t height,
                        const InnerRegion& region, float* dst);

// Relative spread (deviation / mean) of values around mean after k
// successive 2 x 2 averagings, k = 0..7, while at least 4 samples remain;
// out[k] stays untouched for the other k. values (columns x rows) and tmp
// (at least a quarter of it) are overwritten by the averagings. Nothing
// is written when mean is 0.
void measureAmplitudeVariation(float* values, float* tmp, int64_t columns, int64_t rows, float mean,
                               float* out);

// sqrt(mean of the squares) of n > 0 values, summed in order in double
// precision; infinite or NaN when a value is not finite.
float rootMeanSquare(const float* values, int64_t n);

// rootMeanSquare of count (1..kMaxRootMeanSquareSets) sets of n > 0 values
// each, summed side by side: each result has the bits rootMeanSquare gives.
constexpr int kMaxRootMeanSquareSets = 8;
void rootMeanSquares(const float* const* sets, int count, int64_t n, float* out);

// The value below which `target` of the n finite values lie: stepping from
// their root mean square by that much, reversing with half the step when it
// overshoots, ending on a hit or at the 8th reversal. 0 for zero energy, -1
// when the values are not finite. Always ends: the probes are bounded.
// scratch (n floats, or nullptr) lets later probes count only the values
// between the nearest probes seen on either side of the target.
float quantileByStepping(const float* values, int64_t n, int64_t target, float* scratch = nullptr);

// quantileByStepping with the root mean square s of the values given.
float quantileFromRootMeanSquare(const float* values, int64_t n, int64_t target, float s,
                                 float* scratch);

}  // namespace lumora
