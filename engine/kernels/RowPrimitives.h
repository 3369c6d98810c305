#pragma once

#include <cstdint>

namespace lumora {

// Row kernels behind nearly all per-sample arithmetic of the engine. Rows are
// contiguous; n counts samples. Element-wise members may write over one of
// their sources (each sample is read before its result is written); spatial
// members need a destination apart from the source.
//
// The vector bodies work on groups of 4, 8 or 16 samples and finish the rest
// one at a time in wider precision. Members documented "aligned" are meant for
// rows that start at multiples of 16 bytes (Malloc blocks, memory-stack parts,
// padded widths); every member still checks and takes unaligned moves for
// other starts, so a misplaced row costs speed, not a fault. Members
// documented "approximate" use the processor's reciprocal estimates (relative
// error <= 1.5 * 2^-12) in their vector body and exact arithmetic in the rest.

// ---- Element-wise float members (a, b, c sources, d destination) ----

void rowSquare(const float* a, float* d, int64_t n);                  // a*a, aligned
void rowSqrtAbs(const float* a, float* d, int64_t n);                 // sqrt|a|, aligned, approx.
void rowReciprocalSqrtAbs(const float* a, float* d, int64_t n);       // 1/sqrt|a|, any, approx.
void rowScaledSqrtAbs(const float* a, float* d, float s, int64_t n);  // s*sqrt|a|, aligned, approx.
void rowReciprocal(const float* a, float* d, int64_t n);              // 1/a, aligned, approx.
void rowScale(const float* a, float* d, float s, int64_t n);          // s*a, aligned
void rowMultiply(const float* a, const float* b, float* d, int64_t n);  // a*b, aligned
void rowMultiplyAdd(const float* a, const float* b, const float* c, float* d,
                    int64_t n);                                         // a*b + c, any
void rowAffine(const float* a, float* d, float s, float t, int64_t n);  // s*a + t, any
void rowDivideOffset(const float* a, const float* b, float* d, float t,
                     int64_t n);                                         // a / (t + b), any, exact
void subtractRows(const float* a, const float* b, float* d, int64_t n);  // a - b, aligned
void rowAdd(const float* a, const float* b, float* d, int64_t n);        // a + b, any
void rowAddScaled(const float* a, const float* b, float* d, float s,
                  int64_t n);                      // a + s*b, aligned
void rowAbs(const float* a, float* d, int64_t n);  // |a|, aligned
void rowAffineClamp(const float* a, float* d, float s, float t, float lo, float hi,
                    int64_t n);  // min(max(s*a + t, lo), hi), aligned
void rowShrinkAboveThreshold(const float* a, const float* b, float* d, float t,
                             int64_t n);  // a / max(1, |b| / t), aligned, approx.

// ---- Reductions ----

// out = mean of a; 0 when n is 0.
void rowMean(const float* a, float* out, int64_t n);
// out = sqrt(mean of (a - m)^2); 0 when n is 0.
void rowRmsDeviation(const float* a, float m, float* out, int64_t n);
// out = number of samples smaller than x.
void rowCountBelow(const float* a, float x, int64_t* out, int64_t n);
// Smallest and largest sample, starting from +-3.4028235e38.
void rowMinMax(const float* a, float* min, float* max, int64_t n);
// Per position the largest value over rowCount (<= 255) rows rowStride
// samples apart and the row holding it; starts at value 0, row 0, and on
// equal values the later row wins.
void rowMaxWithIndex(const float* rows, uint8_t* index, float* max, int64_t n, int64_t rowStride,
                     int64_t rowCount);
// Per position the sample of the row that index names: d[i] =
// rows[index[i] * rowStride + i]; every index below the rows there are.
void rowSelectByIndex(const float* rows, int64_t rowStride, const uint8_t* index, float* d,
                      int64_t n);
// Per position an earlier choice of row (choice, limited to rowCount - 1)
// weighed against the current best (max, index): the choice's sample times
// (gain + 1) wins where it is larger. choice receives the index it replaces.
void rowMergeChoice(const float* rows, int64_t rowStride, int64_t rowCount, const float* gain,
                    uint8_t* choice, uint8_t* index, float* max, int64_t n);

// ---- Sample-type members (unaligned rows accepted) ----

void bytesToFloat(const uint8_t* a, float* d, int64_t n);
// clamp(round(a), 0, 255), round to nearest with ties to even.
void floatToBytes(const float* a, uint8_t* d, int64_t n);
void floatToBytesScaled(const float* a, float s, uint8_t* d, int64_t n);
// clamp(round(a[i] + dither[(offset + i) mod 256]), 0, 255); dither holds 256 values.
void floatToBytesDithered(const float* a, const float* dither, int64_t offset, uint8_t* d,
                          int64_t n);
void bytesToFloatScaled(const uint8_t* a, float s, float* d, int64_t n);
// k*a in wrapping 16-bit arithmetic.
void scaleBytesTo16(const uint8_t* a, uint16_t k, int16_t* d, int64_t n);
// a + b; callers keep every sum below 256.
void addBytes(const uint8_t* a, const uint8_t* b, uint8_t* d, int64_t n);
// acc += a*b in wrapping 16-bit arithmetic.
void accumulateByteProducts(const uint8_t* a, const uint8_t* b, int16_t* acc, int64_t n);
// d = (sums + divisors / 2) / divisors in unsigned integer division (the
// quotient rounded to nearest, halves up), its low 8 bits; divisors >= 1.
void roundedQuotientsToBytes(const uint16_t* sums, const uint8_t* divisors, uint8_t* d, int64_t n);
// acc += w * v * 0.00390625.
void accumulateScaledProducts(const uint16_t* w, const float* v, float* acc, int64_t n);
// d = wa*a + wb*b + wc*c.
void weightedSum3(const uint8_t* a, const uint8_t* b, const uint8_t* c, float wa, float wb,
                  float wc, float* d, int64_t n);
void weightedSum3(const uint16_t* a, const uint16_t* b, const uint16_t* c, float wa, float wb,
                  float wc, float* d, int64_t n);
void weightedSum3(const float* a, const float* b, const float* c, float wa, float wb, float wc,
                  float* d, int64_t n);
void rowCopy(void* dst, const void* src, int64_t bytes);

// ---- Spatial members (ends reflected without repeating the edge sample) ----
// Strides and lengths count float samples. The radius r must be smaller than
// the length of the row or column.

// Box sum down a strip of 4 (or 8) adjacent columns: for every row y,
// dst = s * sum of rows y - r .. y + r. dstEnd = dst + rows * stride.
void boxSumColumns4(const float* src, float* dst, float* dstEnd, int64_t rTimesStride,
                    int64_t stride, int64_t rowsTimesStride, float s);
void boxSumColumns8(const float* src, float* dst, float* dstEnd, int64_t rTimesStride,
                    int64_t stride, int64_t rowsTimesStride, float s);
// As two strips of 8, in one pass over the rows.
void boxSumColumns16(const float* src, float* dst, float* dstEnd, int64_t rTimesStride,
                     int64_t stride, int64_t rowsTimesStride, float s);
// Box sum along three rows at once (src, src + rowStride, src + 2 rowStride):
// dst[x] = s * sum of src[x - r .. x + r]. srcRowEnd and dstRowEnd point one
// past the end of the first row of src and dst.
void boxSumRows3(const float* src, float* dst, int64_t r, int64_t rowStride, float s,
                 const float* srcRowEnd, float* dstRowEnd);
// dst[x] = s * (src[x-1] + src[x] + src[x+1]); n a multiple of 4, at least 12.
void boxSum3Taps(const float* src, float* dst, int64_t n, float s);
// dst[j] = 0.25 * (src[2j] + src[2j+1] + src[n+2j] + src[n+2j+1]) for j < n/2.
void rowAverage2x2(const float* src, float* dst, int64_t n);
// Doubles a 4-column strip to 8 columns and rows to 2*rows with weights 3/4
// and 1/4. The neighbour columns src[-1] and src[4] are read unless the strip
// is at the left or right edge of the plane (then the edge column repeats).
void expandStrip2x(const float* src, float* dst, int64_t srcStride, int64_t rows, int64_t dstStride,
                   uint8_t atLeftEdge, uint8_t atRightEdge);

}  // namespace lumora
