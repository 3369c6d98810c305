#pragma once

#include <cstdint>

// Plain one-sample-at-a-time versions of every row primitive, with the same
// arguments as in RowPrimitives.h. Float results are computed in double
// precision and rounded once (exact division and square root, no estimates);
// where a single-precision intermediate decides a rounding to an integer or a
// divisor, it is formed in single precision exactly as the vector body does,
// so both give the same bytes. Rounding is to nearest with ties to even, and
// NaN is handled as the vector min/max do. They are the reference the vector
// bodies are checked against, the remainder path of those bodies, and the
// whole path where no vector unit is available.
namespace lumora::scalar {

void rowSquare(const float* a, float* d, int64_t n);
void rowSqrtAbs(const float* a, float* d, int64_t n);
void rowReciprocalSqrtAbs(const float* a, float* d, int64_t n);
void rowScaledSqrtAbs(const float* a, float* d, float s, int64_t n);
void rowReciprocal(const float* a, float* d, int64_t n);
void rowScale(const float* a, float* d, float s, int64_t n);
void rowMultiply(const float* a, const float* b, float* d, int64_t n);
void rowMultiplyAdd(const float* a, const float* b, const float* c, float* d, int64_t n);
void rowAffine(const float* a, float* d, float s, float t, int64_t n);
void rowDivideOffset(const float* a, const float* b, float* d, float t, int64_t n);
void subtractRows(const float* a, const float* b, float* d, int64_t n);
void rowAdd(const float* a, const float* b, float* d, int64_t n);
void rowAddScaled(const float* a, const float* b, float* d, float s, int64_t n);
void rowAbs(const float* a, float* d, int64_t n);
void rowAffineClamp(const float* a, float* d, float s, float t, float lo, float hi, int64_t n);
void rowShrinkAboveThreshold(const float* a, const float* b, float* d, float t, int64_t n);

void rowMean(const float* a, float* out, int64_t n);
void rowRmsDeviation(const float* a, float m, float* out, int64_t n);
void rowCountBelow(const float* a, float x, int64_t* out, int64_t n);
void rowMinMax(const float* a, float* min, float* max, int64_t n);
void rowMaxWithIndex(const float* rows, uint8_t* index, float* max, int64_t n, int64_t rowStride,
                     int64_t rowCount);
void rowSelectByIndex(const float* rows, int64_t rowStride, const uint8_t* index, float* d,
                      int64_t n);
void rowMergeChoice(const float* rows, int64_t rowStride, int64_t rowCount, const float* gain,
                    uint8_t* choice, uint8_t* index, float* max, int64_t n);

void bytesToFloat(const uint8_t* a, float* d, int64_t n);
void floatToBytes(const float* a, uint8_t* d, int64_t n);
void floatToBytesScaled(const float* a, float s, uint8_t* d, int64_t n);
void floatToBytesDithered(const float* a, const float* dither, int64_t offset, uint8_t* d,
                          int64_t n);
void bytesToFloatScaled(const uint8_t* a, float s, float* d, int64_t n);
void scaleBytesTo16(const uint8_t* a, uint16_t k, int16_t* d, int64_t n);
void addBytes(const uint8_t* a, const uint8_t* b, uint8_t* d, int64_t n);
void accumulateByteProducts(const uint8_t* a, const uint8_t* b, int16_t* acc, int64_t n);
void roundedQuotientsToBytes(const uint16_t* sums, const uint8_t* divisors, uint8_t* d, int64_t n);
void accumulateScaledProducts(const uint16_t* w, const float* v, float* acc, int64_t n);
void weightedSum3(const uint8_t* a, const uint8_t* b, const uint8_t* c, float wa, float wb,
                  float wc, float* d, int64_t n);
void weightedSum3(const uint16_t* a, const uint16_t* b, const uint16_t* c, float wa, float wb,
                  float wc, float* d, int64_t n);
void weightedSum3(const float* a, const float* b, const float* c, float wa, float wb, float wc,
                  float* d, int64_t n);
void rowCopy(void* dst, const void* src, int64_t bytes);

void boxSumColumns4(const float* src, float* dst, float* dstEnd, int64_t rTimesStride,
                    int64_t stride, int64_t rowsTimesStride, float s);
void boxSumColumns8(const float* src, float* dst, float* dstEnd, int64_t rTimesStride,
                    int64_t stride, int64_t rowsTimesStride, float s);
void boxSumColumns16(const float* src, float* dst, float* dstEnd, int64_t rTimesStride,
                     int64_t stride, int64_t rowsTimesStride, float s);
void boxSumRows3(const float* src, float* dst, int64_t r, int64_t rowStride, float s,
                 const float* srcRowEnd, float* dstRowEnd);
void boxSum3Taps(const float* src, float* dst, int64_t n, float s);
void rowAverage2x2(const float* src, float* dst, int64_t n);
void expandStrip2x(const float* src, float* dst, int64_t srcStride, int64_t rows, int64_t dstStride,
                   uint8_t atLeftEdge, uint8_t atRightEdge);

// Single-line building blocks of the box sums, also used for the lines that
// do not fill a vector strip: out[i] = s * sum of in[i - r .. i + r] over a
// line of length samples step apart, ends reflected; r < length.
void boxSumLine(const float* in, int64_t inStep, float* out, int64_t outStep, int64_t length,
                int64_t r, float s);

// Per-sample helpers shared with the vector bodies so both round alike.
uint8_t roundToByte(float x);
float maxLikeVector(float x, float floor);
float minLikeVector(float x, float ceiling);

}  // namespace lumora::scalar
