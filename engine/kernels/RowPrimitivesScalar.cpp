#include "engine/kernels/RowPrimitivesScalar.h"

#include <cmath>
#include <cstring>

namespace lumora::scalar {

namespace {

constexpr float kLargestFloat = 3.4028235e38f;

template <class Op>
void mapRow(const float* a, float* d, int64_t n, Op op) {
    for (int64_t i = 0; i < n; ++i) d[i] = static_cast<float>(op(static_cast<double>(a[i])));
}

template <class Op>
void mapRows(const float* a, const float* b, float* d, int64_t n, Op op) {
    for (int64_t i = 0; i < n; ++i) {
        d[i] = static_cast<float>(op(static_cast<double>(a[i]), static_cast<double>(b[i])));
    }
}

// Index of position i of a line of the given length mirrored at both ends
// without repeating the edge sample; valid for -length < i < 2 * length - 1.
int64_t reflect(int64_t i, int64_t length) {
    if (i < 0) return -i;
    if (i >= length) return 2 * (length - 1) - i;
    return i;
}

template <class T>
void weightedSum3Of(const T* a, const T* b, const T* c, float wa, float wb, float wc, float* d,
                    int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        d[i] = static_cast<float>(double(wa) * a[i] + double(wb) * b[i] + double(wc) * c[i]);
    }
}

void boxSumColumns(const float* src, float* dst, int64_t columns, int64_t rTimesStride,
                   int64_t stride, int64_t rowsTimesStride, float s) {
    for (int64_t c = 0; c < columns; ++c) {
        boxSumLine(src + c, stride, dst + c, stride, rowsTimesStride / stride,
                   rTimesStride / stride, s);
    }
}

}  // namespace

uint8_t roundToByte(float x) {
    return static_cast<uint8_t>(std::nearbyint(minLikeVector(maxLikeVector(x, 0.0f), 255.0f)));
}

// The vector max and min return their second operand when either is NaN.
float maxLikeVector(float x, float floor) {
    return x > floor ? x : floor;
}
float minLikeVector(float x, float ceiling) {
    return x < ceiling ? x : ceiling;
}

void rowSquare(const float* a, float* d, int64_t n) {
    mapRow(a, d, n, [](double x) { return x * x; });
}

void rowSqrtAbs(const float* a, float* d, int64_t n) {
    mapRow(a, d, n, [](double x) { return std::sqrt(std::fabs(x)); });
}

void rowReciprocalSqrtAbs(const float* a, float* d, int64_t n) {
    mapRow(a, d, n, [](double x) { return 1.0 / std::sqrt(std::fabs(x)); });
}

void rowScaledSqrtAbs(const float* a, float* d, float s, int64_t n) {
    mapRow(a, d, n, [s](double x) { return s * std::sqrt(std::fabs(x)); });
}

void rowReciprocal(const float* a, float* d, int64_t n) {
    mapRow(a, d, n, [](double x) { return 1.0 / x; });
}

void rowScale(const float* a, float* d, float s, int64_t n) {
    mapRow(a, d, n, [s](double x) { return s * x; });
}

void rowMultiply(const float* a, const float* b, float* d, int64_t n) {
    mapRows(a, b, d, n, [](double x, double y) { return x * y; });
}

void rowMultiplyAdd(const float* a, const float* b, const float* c, float* d, int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = static_cast<float>(double(a[i]) * b[i] + c[i]);
}

void rowAffine(const float* a, float* d, float s, float t, int64_t n) {
    mapRow(a, d, n, [s, t](double x) { return s * x + t; });
}

void rowDivideOffset(const float* a, const float* b, float* d, float t, int64_t n) {
    // The divisor is the single-precision sum, as in the vector body.
    for (int64_t i = 0; i < n; ++i) d[i] = a[i] / (t + b[i]);
}

void subtractRows(const float* a, const float* b, float* d, int64_t n) {
    mapRows(a, b, d, n, [](double x, double y) { return x - y; });
}

void rowAdd(const float* a, const float* b, float* d, int64_t n) {
    mapRows(a, b, d, n, [](double x, double y) { return x + y; });
}

void rowAddScaled(const float* a, const float* b, float* d, float s, int64_t n) {
    mapRows(a, b, d, n, [s](double x, double y) { return x + s * y; });
}

void rowAbs(const float* a, float* d, int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = std::fabs(a[i]);
}

void rowAffineClamp(const float* a, float* d, float s, float t, float lo, float hi, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const float y = static_cast<float>(double(s) * a[i] + t);
        d[i] = minLikeVector(maxLikeVector(y, lo), hi);
    }
}

void rowShrinkAboveThreshold(const float* a, const float* b, float* d, float t, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const double q = std::fabs(double(b[i])) / t;
        d[i] = static_cast<float>(q >= 1.0 ? a[i] / q : a[i]);
    }
}

void rowMean(const float* a, float* out, int64_t n) {
    double sum = 0.0;
    for (int64_t i = 0; i < n; ++i) sum += a[i];
    *out = n > 0 ? static_cast<float>(sum / double(n)) : 0.0f;
}

void rowRmsDeviation(const float* a, float m, float* out, int64_t n) {
    double sum = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double deviation = double(a[i]) - m;
        sum += deviation * deviation;
    }
    *out = n > 0 ? static_cast<float>(std::sqrt(sum / double(n))) : 0.0f;
}

void rowCountBelow(const float* a, float x, int64_t* out, int64_t n) {
    int64_t count = 0;
    for (int64_t i = 0; i < n; ++i) count += a[i] < x ? 1 : 0;
    *out = count;
}

void rowMinMax(const float* a, float* min, float* max, int64_t n) {
    float low = kLargestFloat;
    float high = -kLargestFloat;
    for (int64_t i = 0; i < n; ++i) {
        low = minLikeVector(a[i], low);
        high = maxLikeVector(a[i], high);
    }
    *min = low;
    *max = high;
}

void rowSelectByIndex(const float* rows, int64_t rowStride, const uint8_t* index, float* d,
                      int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = rows[index[i] * rowStride + i];
}

void rowMergeChoice(const float* rows, int64_t rowStride, int64_t rowCount, const float* gain,
                    uint8_t* choice, uint8_t* index, float* max, int64_t n) {
    const int64_t last = rowCount - 1;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t row = choice[i] < last ? choice[i] : last;
        choice[i] = index[i];
        const float v = (gain[i] + 1.0f) * rows[row * rowStride + i];
        if (v > max[i]) {
            max[i] = v;
            index[i] = uint8_t(row);
        }
    }
}

void rowMaxWithIndex(const float* rows, uint8_t* index, float* max, int64_t n, int64_t rowStride,
                     int64_t rowCount) {
    for (int64_t i = 0; i < n; ++i) {
        float best = 0.0f;
        uint8_t bestRow = 0;
        for (int64_t j = 0; j < rowCount; ++j) {
            const float value = rows[j * rowStride + i];
            if (value >= best) {
                best = value;
                bestRow = static_cast<uint8_t>(j);
            }
        }
        max[i] = best;
        index[i] = bestRow;
    }
}

void bytesToFloat(const uint8_t* a, float* d, int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = a[i];
}

void floatToBytes(const float* a, uint8_t* d, int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = roundToByte(a[i]);
}

void floatToBytesScaled(const float* a, float s, uint8_t* d, int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = roundToByte(s * a[i]);
}

void floatToBytesDithered(const float* a, const float* dither, int64_t offset, uint8_t* d,
                          int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = roundToByte(a[i] + dither[(offset + i) & 255]);
}

void bytesToFloatScaled(const uint8_t* a, float s, float* d, int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = s * a[i];
}

void scaleBytesTo16(const uint8_t* a, uint16_t k, int16_t* d, int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = static_cast<int16_t>(uint16_t(k * a[i]));
}

void addBytes(const uint8_t* a, const uint8_t* b, uint8_t* d, int64_t n) {
    for (int64_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(a[i] + b[i]);
}

void accumulateByteProducts(const uint8_t* a, const uint8_t* b, int16_t* acc, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        acc[i] = static_cast<int16_t>(uint16_t(uint16_t(acc[i]) + a[i] * b[i]));
    }
}

void roundedQuotientsToBytes(const uint16_t* sums, const uint8_t* divisors, uint8_t* d, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const unsigned divisor = divisors[i];
        d[i] = uint8_t((sums[i] + divisor / 2) / divisor);
    }
}

void accumulateScaledProducts(const uint16_t* w, const float* v, float* acc, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        acc[i] = static_cast<float>(acc[i] + double(w[i]) * v[i] * 0.00390625);
    }
}

void weightedSum3(const uint8_t* a, const uint8_t* b, const uint8_t* c, float wa, float wb,
                  float wc, float* d, int64_t n) {
    weightedSum3Of(a, b, c, wa, wb, wc, d, n);
}

void weightedSum3(const uint16_t* a, const uint16_t* b, const uint16_t* c, float wa, float wb,
                  float wc, float* d, int64_t n) {
    weightedSum3Of(a, b, c, wa, wb, wc, d, n);
}

void weightedSum3(const float* a, const float* b, const float* c, float wa, float wb, float wc,
                  float* d, int64_t n) {
    weightedSum3Of(a, b, c, wa, wb, wc, d, n);
}

void rowCopy(void* dst, const void* src, int64_t bytes) {
    if (bytes > 0 && dst != src) std::memmove(dst, src, static_cast<size_t>(bytes));
}

void boxSumLine(const float* in, int64_t inStep, float* out, int64_t outStep, int64_t length,
                int64_t r, float s) {
    if (length <= 0) return;
    double sum = in[0];
    for (int64_t k = 1; k <= r; ++k) sum += 2.0 * in[reflect(k, length) * inStep];
    out[0] = static_cast<float>(s * sum);
    for (int64_t i = 1; i < length; ++i) {
        sum +=
            double(in[reflect(i + r, length) * inStep]) - in[reflect(i - r - 1, length) * inStep];
        out[i * outStep] = static_cast<float>(s * sum);
    }
}

void boxSumColumns4(const float* src, float* dst, float* dstEnd, int64_t rTimesStride,
                    int64_t stride, int64_t rowsTimesStride, float s) {
    boxSumColumns(src, dst, 4, rTimesStride, stride, rowsTimesStride, s);
}

void boxSumColumns8(const float* src, float* dst, float* dstEnd, int64_t rTimesStride,
                    int64_t stride, int64_t rowsTimesStride, float s) {
    boxSumColumns(src, dst, 8, rTimesStride, stride, rowsTimesStride, s);
}

void boxSumColumns16(const float* src, float* dst, float* dstEnd, int64_t rTimesStride,
                     int64_t stride, int64_t rowsTimesStride, float s) {
    boxSumColumns(src, dst, 16, rTimesStride, stride, rowsTimesStride, s);
}

void boxSumRows3(const float* src, float* dst, int64_t r, int64_t rowStride, float s,
                 const float* srcRowEnd, float* dstRowEnd) {
    const int64_t width = srcRowEnd - src;
    for (int64_t row = 0; row < 3; ++row) {
        boxSumLine(src + row * rowStride, 1, dst + row * rowStride, 1, width, r, s);
    }
}

void boxSum3Taps(const float* src, float* dst, int64_t n, float s) {
    boxSumLine(src, 1, dst, 1, n, 1, s);
}

void rowAverage2x2(const float* src, float* dst, int64_t n) {
    const float* below = src + n;
    for (int64_t j = 0; j < n / 2; ++j) {
        const double sum = double(src[2 * j]) + src[2 * j + 1] + below[2 * j] + below[2 * j + 1];
        dst[j] = static_cast<float>(0.25 * sum);
    }
}

namespace {

// One input row of a 4-column strip doubled to 8 columns.
void expandRow(const float* x, bool atLeftEdge, bool atRightEdge, double* e) {
    const double left = atLeftEdge ? x[0] : x[-1];
    const double right = atRightEdge ? x[3] : x[4];
    for (int j = 0; j < 4; ++j) {
        const double before = j == 0 ? left : x[j - 1];
        const double after = j == 3 ? right : x[j + 1];
        e[2 * j] = 0.25 * before + 0.75 * x[j];
        e[2 * j + 1] = 0.75 * x[j] + 0.25 * after;
    }
}

void blendRows(const double* upper, const double* lower, double upperWeight, float* out) {
    for (int j = 0; j < 8; ++j) {
        out[j] = static_cast<float>(upperWeight * upper[j] + (1.0 - upperWeight) * lower[j]);
    }
}

}  // namespace

void expandStrip2x(const float* src, float* dst, int64_t srcStride, int64_t rows, int64_t dstStride,
                   uint8_t atLeftEdge, uint8_t atRightEdge) {
    if (rows <= 0) return;
    double upper[8];
    double lower[8];
    expandRow(src, atLeftEdge != 0, atRightEdge != 0, upper);
    blendRows(upper, upper, 1.0, dst);
    for (int64_t k = 0; k + 1 < rows; ++k) {
        expandRow(src + (k + 1) * srcStride, atLeftEdge != 0, atRightEdge != 0, lower);
        blendRows(upper, lower, 0.75, dst + (2 * k + 1) * dstStride);
        blendRows(upper, lower, 0.25, dst + (2 * k + 2) * dstStride);
        std::memcpy(upper, lower, sizeof upper);
    }
    blendRows(upper, upper, 1.0, dst + (2 * rows - 1) * dstStride);
}

}  // namespace lumora::scalar
