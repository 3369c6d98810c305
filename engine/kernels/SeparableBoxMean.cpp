#include "engine/kernels/SeparableBoxMean.h"

#include <algorithm>

#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"
#include "engine/kernels/BoxMean3x3.h"
#include "engine/kernels/BoxSumColumnBand.h"
#include "engine/kernels/RowBoxMeans.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/spatial/DirectionalLineFilter.h"

namespace lumora {

namespace {

// Output rows per call of the column kernel.
constexpr int64_t kBandRows = 8;
// Planes up to this many samples stay in the first-level cache whole: the
// row means go into a whole plane there, which costs less than the ring's
// bookkeeping.
constexpr int64_t kCachedPlaneSamples = 12 * 1024;

int64_t reflectIndex(int64_t i, int64_t length) {
    if (i < 0) return -i;
    if (i >= length) return 2 * (length - 1) - i;
    return i;
}

// The row means of src, produced in order into a ring of rows as the row
// pass makes them. ringRows is a multiple of 3, so a step of three rows
// never wraps.
class RowMeanRing {
public:
    RowMeanRing(const float* src, float* ring, int64_t ringRows, int64_t width, int64_t height,
                int64_t n, float weight)
        : src_(src),
          ring_(ring),
          ringRows_(ringRows),
          width_(width),
          height_(height),
          n_(n),
          weight_(weight) {}

    // Makes the row means of rows 0 .. y available.
    void produceThrough(int64_t y) {
        while (done_ <= y) {
            rowBoxMeanStepAt(src_ + done_ * width_, ring_ + doneSlot_ * width_, width_, height_, n_,
                             weight_, done_);
            const int64_t produced = rowBoxMeanStep(width_, height_, n_, done_);
            done_ += produced;
            doneSlot_ += produced;
            if (doneSlot_ == ringRows_) doneSlot_ = 0;
        }
    }

    float* row(int64_t y) const { return ring_ + (y % ringRows_) * width_; }

    // Row y, given the first row of the ring's lap that holds the lowest row
    // still kept (all kept rows lie less than a lap above it).
    float* row(int64_t y, int64_t lapStart) const {
        int64_t slot = y - lapStart;
        if (slot >= ringRows_) slot -= ringRows_;
        return ring_ + slot * width_;
    }

    int64_t lapStart(int64_t lowestKept) const { return lowestKept - lowestKept % ringRows_; }

private:
    const float* src_;
    float* ring_;
    int64_t ringRows_;
    int64_t width_;
    int64_t height_;
    int64_t n_;
    float weight_;
    int64_t done_ = 0;
    int64_t doneSlot_ = 0;
};

// The first output row: the centre row plus twice the n rows below it,
// summed as the column kernels start their sums (the wings in sums first).
void startColumnSums(const RowMeanRing& rows, int64_t width, int64_t vectorColumns, int64_t n,
                     float weight, float* sums, double* edgeSums, float* out) {
    const float* centre = rows.row(0);
    std::fill(sums, sums + vectorColumns, 0.0f);
    for (int64_t k = 1; k <= n; ++k) {
        const float* wing = rows.row(k);
        for (int64_t x = 0; x < vectorColumns; ++x) sums[x] += wing[x];
    }
    for (int64_t x = 0; x < vectorColumns; ++x) {
        sums[x] = centre[x] + 2.0f * sums[x];
        out[x] = weight * sums[x];
    }
    for (int64_t x = vectorColumns; x < width; ++x) {
        double sum = centre[x];
        for (int64_t k = 1; k <= n; ++k) sum += 2.0 * rows.row(k)[x];
        edgeSums[x - vectorColumns] = sum;
        out[x] = static_cast<float>(weight * sum);
    }
}

constexpr float kAlongColumns = 1.5707964f;  // pi / 2

void twoPassBoxMean(const float* src, float* dst, float* scratch, int64_t width, int64_t height,
                    int64_t n) {
    DirectionalLineFilter filter;
    setupDirectionalLineFilter(filter, width, height, 0.0f);
    applyDirectionalLineFilter(filter, src, scratch, n);
    setupDirectionalLineFilter(filter, width, height, kAlongColumns);
    applyDirectionalLineFilter(filter, scratch, dst, n);
}

}  // namespace

void separableBoxMean(const float* src, float* dst, float* scratch, int64_t width, int64_t height,
                      int64_t n) {
    if (width <= 0 || height <= 0) return;
    if (n <= 0) {
        rowCopy(dst, src, width * height * int64_t(sizeof(float)));
        return;
    }
    const float weight = 1.0f / static_cast<float>(2 * n + 1);
#if LUMORA_SIMD_SSE2
    if (rowBoxMeansTakeThreeTaps(width, n) && height >= 5 && activeSimdLevel() >= SimdLevel::avx2) {
        avx2::boxMean3x3(src, dst, scratch, width, height, weight);
        return;
    }
#endif
    // The ring keeps the rows from the one leaving the first output row of a
    // band to the one entering its last, plus two of a group of three.
    const int64_t ringRows = (kBandRows + 2 * n + 3 + 2) / 3 * 3;
    if (n >= width || n >= height || ringRows + 1 > height ||
        width * height <= kCachedPlaneSamples) {
        twoPassBoxMean(src, dst, scratch, width, height, n);
        return;
    }
    // The last width % 4 columns go as the line fallback of the column pass:
    // in double precision.
    const int64_t vectorColumns = width - width % 4;
    float* sums = scratch + ringRows * width;
    double edgeSums[3];
    RowMeanRing rows(src, scratch, ringRows, width, height, n, weight);
    rows.produceThrough(n);
    startColumnSums(rows, width, vectorColumns, n, weight, sums, edgeSums, dst);

    const float* entering[kBandRows];
    const float* leaving[kBandRows];
    float* out[kBandRows];
    for (int64_t y0 = 1; y0 < height; y0 += kBandRows) {
        const int64_t bandRows = std::min(kBandRows, height - y0);
        rows.produceThrough(std::min(y0 + bandRows - 1 + n, height - 1));
        const int64_t lap = rows.lapStart(std::max<int64_t>(0, y0 - n - 1));
        for (int64_t i = 0; i < bandRows; ++i) {
            const int64_t y = y0 + i;
            entering[i] = rows.row(reflectIndex(y + n, height), lap);
            leaving[i] = rows.row(reflectIndex(y - n - 1, height), lap);
            out[i] = dst + y * width;
        }
        boxSumColumnBand(entering, leaving, out, bandRows, sums, vectorColumns, weight);
        for (int64_t x = vectorColumns; x < width; ++x) {
            double& sum = edgeSums[x - vectorColumns];
            for (int64_t i = 0; i < bandRows; ++i) {
                sum += double(entering[i][x]) - leaving[i][x];
                out[i][x] = static_cast<float>(weight * sum);
            }
        }
    }
}

}  // namespace lumora
