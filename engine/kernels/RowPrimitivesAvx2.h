#pragma once

#include <cstdint>

namespace lumora::avx2 {

// AVX2 paths of row kernels, taken by RowPrimitives when the active SIMD
// level is avx2. Each performs, lane by lane, the same float operations in the
// same order as the SSE2 path, so both give the same bits.
void rowCountBelow(const float* a, float x, int64_t* out, int64_t n);
// n a multiple of 16.
void rowMaxWithIndex(const float* rows, uint8_t* index, float* max, int64_t n, int64_t rowStride,
                     int64_t rowCount);
// index[i] * rowStride below 2^31.
void rowSelectByIndex(const float* rows, int64_t rowStride, const uint8_t* index, float* d,
                      int64_t n);
// n a multiple of 8; rowCount * rowStride below 2^31.
void rowMergeChoice(const float* rows, int64_t rowStride, int64_t rowCount, const float* gain,
                    uint8_t* choice, uint8_t* index, float* max, int64_t n);
// n a multiple of 8.
void bytesToFloat(const uint8_t* a, float* d, int64_t n);
void boxSumColumns8(const float* src, float* dst, int64_t rTimesStride, int64_t stride,
                    int64_t rowsTimesStride, float s);
void boxSumColumns16(const float* src, float* dst, int64_t rTimesStride, int64_t stride,
                     int64_t rowsTimesStride, float s);
// The rows src, src + stride, src + 2 stride of width samples; r < width.
void boxSumRows3(const float* src, float* dst, int64_t r, int64_t stride, float s, int64_t width);
// n >= 9.
void boxSum3Taps(const float* src, float* dst, int64_t n, float s);
// outputs a multiple of 8.
void rowAverage2x2(const float* src, float* dst, int64_t n, int64_t outputs);
// rows >= 1.
void expandStrip2x(const float* src, float* dst, int64_t srcStride, int64_t rows, int64_t dstStride,
                   bool atLeftEdge, bool atRightEdge);

// Element-wise members over n samples, n a multiple of 4: groups of 8, and
// a last group of 4 with the same operation on 128-bit registers.
void rowSquare(const float* a, float* d, int64_t n);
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
// The members with estimates: the 256-bit reciprocal and root estimates are
// those of the 128-bit instructions lane by lane, so each gives the bits of
// the SSE2 path. n a multiple of 8.
void rowSqrtAbs(const float* a, float* d, int64_t n);
void rowScaledSqrtAbs(const float* a, float* d, float s, int64_t n);
void rowReciprocal(const float* a, float* d, int64_t n);
void rowShrinkAboveThreshold(const float* a, const float* b, float* d, float t, int64_t n);
// n a multiple of 8.
void roundedQuotientsToBytes(const uint16_t* sums, const uint8_t* divisors, uint8_t* d, int64_t n);

}  // namespace lumora::avx2
