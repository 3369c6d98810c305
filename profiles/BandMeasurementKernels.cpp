#include "profiles/BandMeasurementKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/kernels/AnalysisRowKernels.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/kernels/RowPrimitivesScalar.h"
#include "engine/kernels/SeparableBoxMean.h"
#include "engine/spatial/DirectionalLineFilter.h"
#include "engine/spatial/PyramidLayout.h"

namespace lumora {

namespace {

constexpr int kMaxReversals = 8;
constexpr int kAmplitudeVariationSteps = 8;

// Starting from the root mean square s, the walk reaches the largest value
// within sqrt(n) steps of s (no value exceeds sqrt(n) s) and each reversal
// is followed by at most two steps; the margin covers rounding.
int64_t probeLimit(int64_t n) {
    return 64 + 2 * static_cast<int64_t>(std::ceil(std::sqrt(double(n))));
}

}  // namespace

bool allFinite(const float* values, int64_t n) {
    return rowAllFinite(values, n);
}

void boxMeanPlane(const DirectionalLineFilter& rows, const DirectionalLineFilter& columns,
                  const float* src, float* dst, float* tmp, int64_t h) {
    separableBoxMean(src, dst, tmp, rows.width, columns.height, h);
}

void localRmsInnerRegion(const DirectionalLineFilter& rows, const DirectionalLineFilter& columns,
                         const float* src, const InnerRegion& region, float* dst, float* plane,
                         float* tmp, int64_t h) {
    rowSquare(src, plane, rows.width * rows.height);
    boxRmsInnerRegion(rows, columns, plane, region, dst, plane, tmp, h);
}

void boxRmsInnerRegion(const DirectionalLineFilter& rows, const DirectionalLineFilter& columns,
                       const float* squares, const InnerRegion& region, float* dst, float* plane,
                       float* tmp, int64_t h) {
    separableBoxMean(squares, plane, tmp, rows.width, columns.height, h);
    sqrtAbsInnerRegion(plane, rows.width, rows.height, region, dst);
}

// rowSqrtAbs estimates the root on its vector body, the first n - n % 8
// samples of the plane, and takes the exact root on the rest.
void sqrtAbsInnerRegion(const float* plane, int64_t width, int64_t height,
                        const InnerRegion& region, float* dst) {
    const int64_t n = width * height;
    const int64_t body = n - n % 8;
    const float* start = plane + region.firstRow * width + region.firstColumn;
    // Rows that end inside the body, at once; the last ones may reach the rest.
    const int64_t lastBodyRowStart = body - region.firstColumn - region.columns;
    const int64_t bodyRows =
        lastBodyRowStart < 0
            ? 0
            : std::clamp<int64_t>(lastBodyRowStart / width - region.firstRow + 1, 0, region.rows);
    regionSqrtAbsEstimate(start, width, region.columns, bodyRows, dst);
    for (int64_t r = bodyRows; r < region.rows; ++r) {
        const int64_t first = (region.firstRow + r) * width + region.firstColumn;
        const int64_t end = first + region.columns;
        const int64_t split = std::clamp(body, first, end);
        float* out = dst + r * region.columns;
        rowSqrtAbsEstimate(plane + first, out, split - first);
        scalar::rowSqrtAbs(plane + split, out + (split - first), end - split);
    }
}

void sqrtAbsPlane(const float* a, float* d, int64_t n) {
    const int64_t body = n - n % 8;
    rowSqrtAbsEstimate(a, d, body);
    scalar::rowSqrtAbs(a + body, d + body, n - body);
}

void splitPyramidLevel(const float* level, float* band, float* next, float* tmp, int64_t width,
                       int64_t height) {
    DirectionalLineFilter rows;
    DirectionalLineFilter columns;
    setupDirectionalLineFilter(rows, width, height, 0.0f);
    setupDirectionalLineFilter(columns, width, height, 1.5707964f);
    boxMeanPlane(rows, columns, level, band, tmp, 1);
    decimateRows2x2(band, next, width, height);
    expandLevel2x(next, tmp, width / 2, height / 2, uint8_t(width % 2), uint8_t(height % 2));
    subtractRows(level, tmp, band, width * height);
}

InnerRegion innerRegion(int64_t width, int64_t height, int64_t maxMargin, int64_t minSize) {
    InnerRegion region{};
    region.firstRow = std::min(maxMargin, (height - std::min(height, minSize)) / 2);
    region.firstColumn = std::min(maxMargin, (width - std::min(width, minSize)) / 2);
    region.columns = width - 2 * region.firstColumn;
    region.rows = height - 2 * region.firstRow;
    return region;
}

void copyInnerRegion(const float* plane, int64_t width, const InnerRegion& region, float* dst) {
    const LevelWindow window{region.firstRow, region.firstColumn, region.columns, region.rows};
    copyPlaneRect(plane, width, window, dst, int64_t(sizeof(float)));
}

// The averagings alternate between values and tmp.
void measureAmplitudeVariation(float* values, float* tmp, int64_t columns, int64_t rows, float mean,
                               float* out) {
    if (mean == 0.0f) return;
    float* current = values;
    float* next = tmp;
    for (int k = 0; k < kAmplitudeVariationSteps && columns * rows >= 4; ++k) {
        float deviation = 0.0f;
        rowRmsDeviation(current, mean, &deviation, columns * rows);
        out[k] = deviation / mean;
        decimateRows2x2(current, next, columns, rows);
        columns /= 2;
        rows /= 2;
        std::swap(current, next);
    }
}

namespace {

// The values at or above low and below high of a quantile search, and how
// many values lie below low: a probe v with low <= v <= high counts only
// these. Narrowing moves the kept values into scratch (when there is one).
class QuantileBracket {
public:
    // Counted in place: a vector kernel's call costs more than these.
    static constexpr int64_t kFewValues = 64;

    QuantileBracket(const float* values, int64_t n, float* scratch)
        : values_(values), n_(n), kept_(values), keptCount_(n), scratch_(scratch) {}

    int64_t countBelow(float v) const {
        int64_t below = 0;
        if (v >= low_ && v <= high_) {
            if (keptCount_ <= kFewValues) {
                int32_t few = 0;  // 32-bit lanes let the compiler vectorise the count
                for (int64_t i = 0; i < keptCount_; ++i) few += kept_[i] < v ? 1 : 0;
                below = few;
            } else {
                rowCountBelow(kept_, v, &below, keptCount_);
            }
            return belowLow_ + below;
        }
        rowCountBelow(values_, v, &below, n_);
        return below;
    }

    // v gave `below` values below it, `target` being the aim. The values
    // kept move only when at most half of them stay: moving costs more
    // than a count.
    void narrow(float v, int64_t below, int64_t target) {
        if (scratch_ == nullptr) return;
        if (below < target && v > low_) {
            if (2 * (keptCount_ - (below - belowLow_)) > keptCount_) return;
            keptCount_ = rowKeepAtOrAbove(kept_, v, scratch_, keptCount_);
            kept_ = scratch_;
            low_ = v;
            belowLow_ = below;
        } else if (below > target && v < high_) {
            if (2 * (below - belowLow_) > keptCount_) return;
            keptCount_ = rowKeepBelow(kept_, v, scratch_, keptCount_);
            kept_ = scratch_;
            high_ = v;
        }
    }

private:
    const float* values_;
    const int64_t n_;
    const float* kept_;
    int64_t keptCount_;
    float* scratch_;
    float low_ = -std::numeric_limits<float>::infinity();
    float high_ = std::numeric_limits<float>::infinity();
    int64_t belowLow_ = 0;
};

}  // namespace

float rootMeanSquare(const float* values, int64_t n) {
    double sum = 0.0;
    for (int64_t i = 0; i < n; ++i) sum += double(values[i]) * double(values[i]);
    return static_cast<float>(std::sqrt(sum / double(n)));
}

void rootMeanSquares(const float* const* sets, int count, int64_t n, float* out) {
    rootMeanSquaresOfSets(sets, count, n, out);
}

float quantileByStepping(const float* values, int64_t n, int64_t target, float* scratch) {
    if (n <= 0) return 0.0f;
    return quantileFromRootMeanSquare(values, n, target, rootMeanSquare(values, n), scratch);
}

// A value that is not finite makes the sum of squares, and so s, infinite
// or NaN; finite values never do (their squares are far from the double
// range), so s alone tells whether the values can be searched.
float quantileFromRootMeanSquare(const float* values, int64_t n, int64_t target, float s,
                                 float* scratch) {
    if (n <= 0) return 0.0f;
    if (!std::isfinite(s)) return -1.0f;
    if (s == 0.0f) return 0.0f;
    QuantileBracket bracket(values, n, scratch);
    float v = s;
    float step = s;
    int reversals = 0;
    const int64_t limit = probeLimit(n);
    for (int64_t probe = 0; probe < limit && step != 0.0f; ++probe) {
        v += step;
        if (!std::isfinite(v)) return -1.0f;
        const int64_t below = bracket.countBelow(v);
        if (below == target) return v;
        bracket.narrow(v, below, target);
        if ((below > target && step > 0.0f) || (below < target && step < 0.0f)) {
            step = -step / 2.0f;
            if (++reversals == kMaxReversals) return v;
        }
    }
    return v;
}

}  // namespace lumora
