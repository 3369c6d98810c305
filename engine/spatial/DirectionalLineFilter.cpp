#include "engine/spatial/DirectionalLineFilter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include "engine/image/PlaneTranspose.h"
#include "engine/kernels/LineMeanKernels.h"
#include "engine/kernels/RowBoxMeans.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/kernels/RowPrimitivesScalar.h"
#include "engine/spatial/DirectionalLineFilterTesting.h"

namespace lumora {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAxisTolerance = 0.01;

// Nearest-integer line offsets off[k] = rint(k * slope + 0.25) in single
// precision, k = 0 .. length - 1 (length <= kMaxLineLength).
struct LineOffsets {
    int32_t values[DirectionalLineFilter::kMaxLineLength];
    int64_t length;

    LineOffsets(int64_t n, float slope) : length(n) {
        for (int64_t k = 0; k < n; ++k) {
            values[k] = static_cast<int32_t>(std::nearbyint(static_cast<float>(k) * slope + 0.25f));
        }
    }
    const int32_t* begin() const { return values; }
    const int32_t* end() const { return values + length; }
    int32_t operator[](int64_t k) const { return values[k]; }
};

// Lines whose origins s run across extent (the plane size across the lines)
// and whose position k lies at cross coordinate s + off[k]; startOf maps an
// origin to the linear index of the line's origin.
template <class StartOf>
void buildLines(DirectionalLineFilter& filter, const LineOffsets& offsets, int64_t extent,
                StartOf startOf) {
    const int64_t length = offsets.length;
    const int32_t lastOffset = offsets[length - 1];
    filter.lineCount = extent + lastOffset;
    for (int64_t s = -lastOffset; s < extent; ++s) {
        const auto first = std::lower_bound(offsets.begin(), offsets.end(), -s);
        const auto pastLast = std::upper_bound(offsets.begin(), offsets.end(), extent - 1 - s);
        DigitalLine& line = filter.lines[s + lastOffset];
        line.start = static_cast<int32_t>(startOf(s));
        line.first = static_cast<int32_t>(first - offsets.begin());
        line.count = static_cast<int32_t>(pastLast - first);
        filter.lineFirst[s + lastOffset] = line.first;
        filter.lineLast[s + lastOffset] = line.first + line.count - 1;
    }
    filter.lineLength = length;
}

void setupObliqueLines(DirectionalLineFilter& filter) {
    const int64_t width = filter.width;
    const int64_t height = filter.height;
    filter.lineLength = 0;
    filter.lineCount = 0;
    if (width > DirectionalLineFilter::kMaxLineLength ||
        height > DirectionalLineFilter::kMaxLineLength) {
        throw std::length_error("oblique box mean on a plane larger than 256 x 256");
    }
    if (width <= 0 || height <= 0) return;
    // Past pi/2 the direction is the mirror image of pi - angle.
    const bool mirrored = double(filter.angle) > kPi / 2;
    const float folded = mirrored ? static_cast<float>(kPi - filter.angle) : filter.angle;
    filter.mirrored = mirrored ? 1 : 0;
    filter.steep = double(folded) <= kPi / 4 ? 0 : 1;
    if (!filter.steep) {
        // Shallow: one position per column, the row climbing by off[k].
        const LineOffsets offsets(width, std::tan(folded));
        std::copy(offsets.begin(), offsets.end(), filter.crossOffsets);
        for (int64_t k = 0; k < width; ++k) {
            const int64_t column = mirrored ? width - 1 - k : k;
            filter.sampleOffsets[k] = static_cast<int32_t>(column + width * offsets[k]);
        }
        buildLines(filter, offsets, height, [width](int64_t s) { return s * width; });
    } else {
        // Steep: one position per row, the column moving by off[k].
        const float slope = std::tan(static_cast<float>(kPi / 2 - double(folded)));
        const LineOffsets offsets(height, slope);
        std::copy(offsets.begin(), offsets.end(), filter.crossOffsets);
        for (int64_t k = 0; k < height; ++k) {
            const int64_t row = mirrored ? height - 1 - k : k;
            filter.sampleOffsets[k] = static_cast<int32_t>(offsets[k] + row * width);
        }
        buildLines(filter, offsets, width, [](int64_t s) { return s; });
    }
}

// Index of position i mirrored at both ends of a line of the given length
// without repeating the edge sample, however far outside i lies.
int64_t mirrorIndex(int64_t i, int64_t length) {
    if (length == 1) return 0;
    const int64_t period = 2 * (length - 1);
    i %= period;
    if (i < 0) i += period;
    return i < length ? i : period - i;
}

// Windows longer than the line: the plain definition, sample by sample.
void boxMeanLongWindow(const float* in, int64_t inStep, float* out, int64_t length, int64_t n,
                       float weight) {
    for (int64_t i = 0; i < length; ++i) {
        double sum = 0.0;
        for (int64_t k = i - n; k <= i + n; ++k) sum += in[mirrorIndex(k, length) * inStep];
        out[i * inStep] = static_cast<float>(weight * sum);
    }
}

void applyAlongRows(const DirectionalLineFilter& filter, const float* src, float* dst, int64_t n,
                    float weight) {
    const int64_t width = filter.width;
    const int64_t height = filter.height;
    if (n >= width) {
        for (int64_t y = 0; y < height; ++y) {
            boxMeanLongWindow(src + y * width, 1, dst + y * width, width, n, weight);
        }
        return;
    }
    rowBoxMeans(src, dst, width, height, n, weight);
}

void applyAlongColumns(const DirectionalLineFilter& filter, const float* src, float* dst, int64_t n,
                       float weight) {
    const int64_t width = filter.width;
    const int64_t height = filter.height;
    const int64_t planeSize = width * height;
    if (n >= height) {
        for (int64_t x = 0; x < width; ++x) {
            boxMeanLongWindow(src + x, width, dst + x, height, n, weight);
        }
        return;
    }
    int64_t x = 0;
    for (; x + 16 <= width; x += 16) {
        boxSumColumns16(src + x, dst + x, dst + x + planeSize, n * width, width, planeSize, weight);
    }
    for (; x + 8 <= width; x += 8) {
        boxSumColumns8(src + x, dst + x, dst + x + planeSize, n * width, width, planeSize, weight);
    }
    for (; x + 4 <= width; x += 4) {
        boxSumColumns4(src + x, dst + x, dst + x + planeSize, n * width, width, planeSize, weight);
    }
    for (; x < width; ++x) scalar::boxSumLine(src + x, width, dst + x, width, height, n, weight);
}

// A line shorter than a window: every position gets the whole line's mean.
void averageWholeLine(const float* src, float* dst, int64_t start, const int32_t* offsets,
                      int64_t count) {
    double sum = 0.0;
    for (int64_t i = 0; i < count; ++i) sum += src[start + offsets[i]];
    const float mean = static_cast<float>(sum / double(count));
    for (int64_t i = 0; i < count; ++i) dst[start + offsets[i]] = mean;
}

constexpr int64_t kMaxLanePositions = 128;

// The lane layout of one oblique filter's lines for one half-length n,
// worked out once: lane row p holds position p of every line (lanes
// floats; rows 0 .. length + n, zero where no line has a sample), the
// samples of plane row (steep lines) or column (shallow ones) c from
// offset samplesAt[c] on, extent of them. Lanes past the last line cover
// position 0 only.
struct LaneMeanPlan {
    int64_t lanes = 0;
    int64_t length = 0;
    int64_t extent = 0;
    int64_t n = 0;
    int32_t first[kMaxLineLanes];
    int32_t last[kMaxLineLanes];
    int32_t samplesAt[kMaxLanePositions];
    // The groups of four lanes (by their first lane) holding lines no
    // longer than 2n: those take their whole mean.
    int32_t shortGroups[kMaxLineLanes / 4];
    int64_t shortGroupCount = 0;
    const double* reciprocals = nullptr;  // length x lanes, as lineWindowReciprocals
};

// Planes with few lines: the sheared rows go into zero-padded rows of one
// lane per line and all positions run in one kernel call, which costs less
// than stepping row by row when rows are short.
bool fitsLaneRows(const DirectionalLineFilter& filter, int64_t n) {
    return filter.lineCount <= kMaxLineLanes && filter.lineLength + n + 1 <= kMaxLanePositions;
}

// plan for filter (fitting lane rows) and n, its reciprocals written to
// reciprocals (length x lanes doubles).
void buildLaneMeanPlan(const DirectionalLineFilter& filter, int64_t n, LaneMeanPlan& plan,
                       double* reciprocals) {
    const int64_t length = filter.lineLength;
    const int64_t lanes = (filter.lineCount + 3) & ~int64_t(3);
    const int64_t base = filter.crossOffsets[length - 1];
    plan.lanes = lanes;
    plan.length = length;
    plan.extent = filter.steep ? filter.width : filter.height;
    plan.n = n;
    std::copy(filter.lineFirst, filter.lineFirst + filter.lineCount, plan.first);
    std::copy(filter.lineLast, filter.lineLast + filter.lineCount, plan.last);
    std::fill(plan.first + filter.lineCount, plan.first + lanes, 0);
    std::fill(plan.last + filter.lineCount, plan.last + lanes, 0);
    // The plane row (steep) or column (shallow) position k lies on, and the
    // position on row or column c: its own inverse.
    for (int64_t c = 0; c < length; ++c) {
        const int64_t k = filter.mirrored ? length - 1 - c : c;
        plan.samplesAt[c] = static_cast<int32_t>(k * lanes + base - filter.crossOffsets[k]);
    }
    plan.shortGroupCount = 0;
    for (int64_t l = 0; l < filter.lineCount; ++l) {
        if (filter.lines[l].count > 2 * n) continue;
        const int32_t group = int32_t(l & ~int64_t(3));
        if (plan.shortGroupCount == 0 || plan.shortGroups[plan.shortGroupCount - 1] != group)
            plan.shortGroups[plan.shortGroupCount++] = group;
    }
    lineWindowReciprocals(lanes, length, plan.first, plan.last, n, reciprocals);
    plan.reciprocals = reciprocals;
}

// Scratch of one thread: the means of shallow lines (a plane of at most
// 256 x 256 samples), the lane rows of small planes, and the lane plan of
// a filter whose plan is not kept. Set aside on first use and kept for
// the thread's life. laneIn holds zeros between calls.
struct LineScratch {
    LineScratch() { std::fill(laneIn, laneIn + kMaxLanePositions * kMaxLineLanes, 0.0f); }

    float means[DirectionalLineFilter::kMaxLineLength * DirectionalLineFilter::kMaxLineLength];
    alignas(32) float laneIn[kMaxLanePositions * kMaxLineLanes];
    alignas(32) float laneOut[kMaxLanePositions * kMaxLineLanes];
    LaneMeanPlan plan;
    alignas(32) double reciprocals[kMaxLanePositions * kMaxLineLanes];
};

std::unique_ptr<LineScratch>& threadLineScratch() {
    thread_local std::unique_ptr<LineScratch> scratch;
    return scratch;
}

LineScratch& lineScratch() {
    std::unique_ptr<LineScratch>& scratch = threadLineScratch();
    if (!scratch) scratch.reset(new LineScratch);
    return *scratch;
}

// The lane rows of plan, filled from a plane, in rows that hold zeros
// only: the samples go where they belong and nothing else is written.
// Steep lines cross the plane's rows, shallow ones its columns: those are
// turned.
void loadLaneRows(const DirectionalLineFilter& filter, const LaneMeanPlan& plan, const float* plane,
                  float* rows) {
    const int64_t width = filter.width;
    const int64_t height = filter.height;
    const float* planeRows[DirectionalLineFilter::kMaxLineLength];
    float* laneRows[kMaxLanePositions];
    for (int64_t y = 0; y < height; ++y) planeRows[y] = plane + y * width;
    for (int64_t c = 0; c < plan.length; ++c) laneRows[c] = rows + plan.samplesAt[c];
    if (filter.steep) {
        copyRows(planeRows, height, width, laneRows);
    } else {
        transposeRows(planeRows, height, width, laneRows);
    }
}

// Clears what loadLaneRows wrote (and a step changed), leaving zeros only:
// that costs less than filling the rows around the samples each time.
void clearLaneRows(const LaneMeanPlan& plan, float* rows) {
    float* laneRows[kMaxLanePositions];
    for (int64_t c = 0; c < plan.length; ++c) laneRows[c] = rows + plan.samplesAt[c];
    zeroRows(laneRows, plan.length, plan.extent);
}

// The samples of lane rows back into a plane.
void storeLaneRows(const DirectionalLineFilter& filter, const LaneMeanPlan& plan, const float* rows,
                   float* plane) {
    const int64_t width = filter.width;
    const int64_t height = filter.height;
    const float* laneRows[kMaxLanePositions];
    float* planeRows[DirectionalLineFilter::kMaxLineLength];
    for (int64_t y = 0; y < height; ++y) planeRows[y] = plane + y * width;
    for (int64_t c = 0; c < plan.length; ++c) laneRows[c] = rows + plan.samplesAt[c];
    if (filter.steep) {
        copyRows(laneRows, height, width, planeRows);
    } else {
        transposeRows(laneRows, width, height, planeRows);
    }
}

// The means of all lines, lane rows in to lane rows out.
void laneMeans(const LaneMeanPlan& plan, const float* in, float* out) {
    lineBoxMeansOfReciprocals(in, out, plan.lanes, plan.length, plan.first, plan.last, plan.n,
                              plan.reciprocals);
    // Lines shorter than a window get their whole mean.
    shortLineMeans(in, out, plan.lanes, plan.first, plan.last, plan.n, plan.shortGroups,
                   plan.shortGroupCount);
}

// The running sums of every line at once, the plane taken as the sheared
// rows the lines cross: row k holds position k of extent consecutive lines,
// the first of them line lastOffset - off[k]. Each line sees exactly the
// steps of the one-line-at-a-time arithmetic: its first n + 1 samples added
// from zero in order, then per position its mean, the entering sample
// added and the leaving one removed. Lines no longer than 2n are left for
// the caller.
class ShearedLineSums {
public:
    ShearedLineSums(const DirectionalLineFilter& filter, int64_t n)
        : filter_(filter),
          off_(filter.crossOffsets),
          length_(filter.lineLength),
          base_(filter.crossOffsets[filter.lineLength - 1]),
          extent_(filter.steep ? filter.width : filter.height),
          n_(n),
          wholeReciprocal_(1.0 / double(2 * n + 1)) {
        // Windows never hold more than a line's samples nor more than 2n + 1.
        const int64_t largest = std::min<int64_t>(2 * n + 1, length_);
        for (int64_t size = 1; size <= largest; ++size) reciprocals_[size] = 1.0 / double(size);
    }

    // plane and out: length x extent samples, row k at row(k).
    void run(const float* plane, float* out) {
        std::fill(sums_, sums_ + filter_.lineCount, 0.0);
        wholeBegin_ = wholeEnd_ = filter_.lineCount;
        for (int64_t k = 0; k <= n_ && k < length_; ++k)
            kernels_.add(sums_ + rowLines(k).lo, row(plane, k), extent_);
        for (int64_t k = 0; k < length_; ++k) step(plane, out, k);
    }

private:
    // Lines lo .. hi - 1.
    struct Span {
        int64_t lo;
        int64_t hi;
        bool empty() const { return hi <= lo; }
        Span operator&(const Span& other) const {
            const int64_t l = std::max(lo, other.lo);
            return {l, std::max(l, std::min(hi, other.hi))};
        }
    };

    // f(span) for the parts of all outside cut (cut lies inside all).
    template <class F>
    static void outside(const Span& all, const Span& cut, F f) {
        if (cut.empty()) {
            if (!all.empty()) f(all);
            return;
        }
        if (all.lo < cut.lo) f(Span{all.lo, cut.lo});
        if (cut.hi < all.hi) f(Span{cut.hi, all.hi});
    }

    int64_t rowIndex(int64_t k) const { return filter_.mirrored ? length_ - 1 - k : k; }
    const float* row(const float* plane, int64_t k) const { return plane + rowIndex(k) * extent_; }
    // The lines that row k crosses, one per sample.
    Span rowLines(int64_t k) const { return {base_ - off_[k], base_ - off_[k] + extent_}; }

    // Position k: the means, the entering row added, the leaving one
    // removed. Where a line takes all three with a whole window, one pass.
    void step(const float* plane, float* out, int64_t k) {
        const Span here = rowLines(k);
        const Span entering = k + n_ + 1 < length_ ? rowLines(k + n_ + 1) : Span{0, 0};
        const Span leaving = k >= n_ ? rowLines(k - n_) : Span{0, 0};
        const Span whole = wholeWindowLines(k) & here;
        const Span fused = whole & entering & leaving;
        // Rows start at their span's first line.
        float* outRow = out + rowIndex(k) * extent_;
        const float* enteringRow = entering.empty() ? plane : row(plane, k + n_ + 1);
        const float* leavingRow = leaving.empty() ? plane : row(plane, k - n_);
        const double reciprocal = wholeReciprocal_;
        if (!fused.empty()) {
            kernels_.advance(sums_ + fused.lo, reciprocal, outRow + (fused.lo - here.lo),
                             enteringRow + (fused.lo - entering.lo),
                             leavingRow + (fused.lo - leaving.lo), fused.hi - fused.lo);
            // Mostly: a few lines at either end, each taking in order what
            // the rows give it.
            const int64_t lo = std::min(entering.lo, here.lo);
            const int64_t hi = std::max(leaving.hi, here.hi);
            if (fused.lo - lo <= kFewLines && hi - fused.hi <= kFewLines) {
                const auto oneByOne = [&](int64_t from, int64_t to) {
                    for (int64_t l = from; l < to; ++l) {
                        if (l >= here.lo && l < here.hi) outRow[l - here.lo] = shrunkMean(l, k);
                        if (l >= entering.lo && l < entering.hi)
                            sums_[l] += enteringRow[l - entering.lo];
                        if (l >= leaving.lo && l < leaving.hi)
                            sums_[l] -= leavingRow[l - leaving.lo];
                    }
                };
                oneByOne(lo, fused.lo);
                oneByOne(fused.hi, hi);
                return;
            }
        }
        // What is left are mostly pieces of a few lines at the rows' ends,
        // done in place: a call would cost more than the arithmetic.
        outside(whole, fused, [&](Span s) {
            float* means = outRow + (s.lo - here.lo);
            if (s.hi - s.lo >= kFewLines) {
                kernels_.means(sums_ + s.lo, reciprocal, means, s.hi - s.lo);
                return;
            }
            for (int64_t l = s.lo; l < s.hi; ++l)
                means[l - s.lo] = static_cast<float>(sums_[l] * reciprocal);
        });
        outside(here, whole, [&](Span s) {
            if (s.hi - s.lo >= kFewLines) {
                kernels_.shrunkMeans(sums_ + s.lo, filter_.lineFirst + s.lo,
                                     filter_.lineLast + s.lo, k - n_, k + n_,
                                     outRow + (s.lo - here.lo), s.hi - s.lo);
                return;
            }
            for (int64_t l = s.lo; l < s.hi; ++l) outRow[l - here.lo] = shrunkMean(l, k);
        });
        outside(entering, fused, [&](Span s) {
            const float* x = enteringRow + (s.lo - entering.lo);
            if (s.hi - s.lo >= kFewLines) {
                kernels_.add(sums_ + s.lo, x, s.hi - s.lo);
                return;
            }
            for (int64_t l = s.lo; l < s.hi; ++l) sums_[l] += x[l - s.lo];
        });
        outside(leaving, fused, [&](Span s) {
            const float* x = leavingRow + (s.lo - leaving.lo);
            if (s.hi - s.lo >= kFewLines) {
                kernels_.subtract(sums_ + s.lo, x, s.hi - s.lo);
                return;
            }
            for (int64_t l = s.lo; l < s.hi; ++l) sums_[l] -= x[l - s.lo];
        });
    }

    // Lines whose window at position k lies whole inside them take the one
    // reciprocal; at the lines' ends the window shrinks. A line's first and
    // last positions both fall as its index grows, so these lines are one
    // run, and both its ends only fall as k grows. Called for k = 0, 1, ...
    Span wholeWindowLines(int64_t k) {
        const DigitalLine* lines = filter_.lines;
        while (wholeBegin_ > 0 && lines[wholeBegin_ - 1].first <= k - n_) --wholeBegin_;
        while (wholeEnd_ > 0 &&
               lines[wholeEnd_ - 1].first + lines[wholeEnd_ - 1].count - 1 < k + n_)
            --wholeEnd_;
        return Span{wholeBegin_, std::max(wholeBegin_, wholeEnd_)};
    }

    float shrunkMean(int64_t l, int64_t k) const {
        const int64_t size = std::min<int64_t>(filter_.lineLast[l], k + n_) -
                             std::max<int64_t>(filter_.lineFirst[l], k - n_) + 1;
        return static_cast<float>(sums_[l] * reciprocals_[size]);
    }

    static constexpr int64_t kFewLines = 8;

    const LineSumKernels kernels_ = activeLineSumKernels();
    const DirectionalLineFilter& filter_;
    const int32_t* off_;
    const int64_t length_;
    const int64_t base_;
    const int64_t extent_;
    const int64_t n_;
    const double wholeReciprocal_;
    int64_t wholeBegin_ = 0;
    int64_t wholeEnd_ = 0;
    double sums_[DirectionalLineFilter::kMaxLines];
    double reciprocals_[DirectionalLineFilter::kMaxLineLength + 1];
};

const LaneMeanPlan& lanePlan(const DirectionalLineFilter& filter, int64_t n, LineScratch& scratch);

void applyAlongLines(const DirectionalLineFilter& filter, const float* src, float* dst, int64_t n) {
    if (filter.lineCount == 0) return;
    LineScratch& scratch = lineScratch();
    if (fitsLaneRows(filter, n)) {
        const LaneMeanPlan& plan = lanePlan(filter, n, scratch);
        loadLaneRows(filter, plan, src, scratch.laneIn);
        laneMeans(plan, scratch.laneIn, scratch.laneOut);
        clearLaneRows(plan, scratch.laneIn);
        storeLaneRows(filter, plan, scratch.laneOut, dst);
        return;
    }
    if (filter.steep) {
        ShearedLineSums(filter, n).run(src, dst);
    } else {
        // Shallow lines cross the columns: turned, the columns become rows.
        // dst holds the turned source until the means are turned back.
        transposePlane(src, filter.width, filter.height, dst);
        ShearedLineSums(filter, n).run(dst, scratch.means);
        transposePlane(scratch.means, filter.height, filter.width, dst);
    }
    for (int64_t l = 0; l < filter.lineCount; ++l) {
        const DigitalLine& line = filter.lines[l];
        if (line.count <= 2 * n)
            averageWholeLine(src, dst, line.start, filter.sampleOffsets + line.first, line.count);
    }
}

// The same means twice around a step on the lane rows: the step sees each
// plane row (steep) or column (shallow) as one run of samples.
void applyAlongLinesAroundStep(const DirectionalLineFilter& filter, const float* src, float* dst,
                               int64_t n, const SampleStep& step) {
    LineScratch& scratch = lineScratch();
    const LaneMeanPlan& plan = lanePlan(filter, n, scratch);
    float* rows = scratch.laneIn;
    float* means = scratch.laneOut;
    loadLaneRows(filter, plan, src, rows);
    laneMeans(plan, rows, means);
    // In place over the samples only: the zeros around them stay.
    const SampleRuns runs{plan.samplesAt, plan.length, plan.extent, filter.steep ? filter.width : 1,
                          filter.steep ? 1 : filter.width};
    step.run(rows, means, rows, runs, step.context);
    laneMeans(plan, rows, means);
    clearLaneRows(plan, rows);
    storeLaneRows(filter, plan, means, dst);
}

uint32_t angleBits(float angle) {
    uint32_t bits;
    std::memcpy(&bits, &angle, sizeof bits);
    return bits;
}

// What a table entry is prepared for: a plane size, an angle and (for
// lane plans) a half-length.
struct TableKey {
    int64_t width;
    int64_t height;
    uint32_t angle;
    int64_t n;
    bool operator==(const TableKey& other) const {
        return width == other.width && height == other.height && angle == other.angle &&
               n == other.n;
    }
    int64_t hash() const {
        const uint64_t h = uint64_t(width) * 0x9E3779B97F4A7C15ull ^
                           uint64_t(height) * 0xC2B2AE3D27D4EB4Full ^ uint64_t(angle) ^
                           uint64_t(n) * 0x165667B19E3779F9ull;
        return int64_t(h ^ (h >> 29));
    }
};

// Values prepared once per key. Lookups read the slots without a lock; a
// value is published once, complete, and never changes or goes.
template <class Value>
class PreparedTable {
public:
    const Value* find(const TableKey& key) const {
        for (int64_t i = 0, slot = key.hash() & kMask; i < kSlots; ++i, slot = (slot + 1) & kMask) {
            const Entry* entry = slots_[slot].load(std::memory_order_acquire);
            if (entry == nullptr) return nullptr;
            if (entry->key == key) return &entry->value;
        }
        return nullptr;
    }

    // prepare(value) sets a new value up and returns false when memory is
    // short. Null when the table is full or memory is short: the caller
    // sets up its own.
    template <class Prepare>
    const Value* add(const TableKey& key, Prepare prepare) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const Value* known = find(key)) return known;
        if (count_ >= kMaxEntries) return nullptr;
        std::unique_ptr<Entry> entry(new (std::nothrow) Entry);
        if (entry == nullptr) return nullptr;
        entry->key = key;
        if (!prepare(entry->value)) return nullptr;
        int64_t slot = key.hash() & kMask;
        while (slots_[slot].load(std::memory_order_relaxed) != nullptr) slot = (slot + 1) & kMask;
        slots_[slot].store(entry.get(), std::memory_order_release);
        ++count_;
        return &entry.release()->value;
    }

    // Only while no other thread looks values up.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::atomic<const Entry*>& slot : slots_) delete slot.exchange(nullptr);
        count_ = 0;
    }

private:
    static constexpr int64_t kSlots = 2048;
    static constexpr int64_t kMask = kSlots - 1;
    // A quarter of the slots at most, so that probes stay short. One frame
    // size needs some 130 filters; the block analysis some 16 lane plans.
    static constexpr int64_t kMaxEntries = 512;

    struct Entry {
        TableKey key;
        Value value;
    };

    std::atomic<const Entry*> slots_[kSlots] = {};
    std::mutex mutex_;
    int64_t count_ = 0;
};

// Oblique filters by plane size and angle (about 6 MB when full).
PreparedTable<DirectionalLineFilter> preparedFilters;

// A kept lane plan with its reciprocals.
struct KeptLanePlan {
    LaneMeanPlan plan;
    std::unique_ptr<double[]> reciprocals;
};

// Lane plans by plane size, angle and half-length: at most 64 kB each.
PreparedTable<KeptLanePlan> preparedLanePlans;

// The plan of filter (fitting lane rows) and n: kept for oblique filters
// from their first use on, or worked out in scratch when it cannot be kept.
const LaneMeanPlan& lanePlan(const DirectionalLineFilter& filter, int64_t n, LineScratch& scratch) {
    const TableKey key{filter.width, filter.height, angleBits(filter.angle), n};
    const KeptLanePlan* kept = preparedLanePlans.find(key);
    if (kept == nullptr) {
        kept = preparedLanePlans.add(key, [&](KeptLanePlan& value) {
            const int64_t lanes = (filter.lineCount + 3) & ~int64_t(3);
            value.reciprocals.reset(new (std::nothrow) double[size_t(lanes * filter.lineLength)]);
            if (!value.reciprocals) return false;
            buildLaneMeanPlan(filter, n, value.plan, value.reciprocals.get());
            return true;
        });
    }
    if (kept != nullptr) return kept->plan;
    buildLaneMeanPlan(filter, n, scratch.plan, scratch.reciprocals);
    return scratch.plan;
}

bool isAxisAngle(float angle) {
    return std::fabs(double(angle)) < kAxisTolerance ||
           std::fabs(kPi / 2 - double(angle)) < kAxisTolerance;
}

}  // namespace

void setupDirectionalLineFilter(DirectionalLineFilter& filter, int64_t width, int64_t height,
                                float angle) {
    filter.width = width;
    filter.height = height;
    filter.angle = angle;
    filter.horizontal = std::fabs(double(angle)) < kAxisTolerance ? 1 : 0;
    filter.vertical =
        !filter.horizontal && std::fabs(kPi / 2 - double(angle)) < kAxisTolerance ? 1 : 0;
    if (filter.horizontal || filter.vertical) return;
    setupObliqueLines(filter);
}

const DirectionalLineFilter& preparedDirectionalLineFilter(DirectionalLineFilter& scratch,
                                                           int64_t width, int64_t height,
                                                           float angle) {
    const bool tabled = !isAxisAngle(angle) && width > 0 && height > 0 &&
                        width <= DirectionalLineFilter::kMaxLineLength &&
                        height <= DirectionalLineFilter::kMaxLineLength;
    if (tabled) {
        const TableKey key{width, height, angleBits(angle), 0};
        if (const DirectionalLineFilter* known = preparedFilters.find(key)) return *known;
        const DirectionalLineFilter* added =
            preparedFilters.add(key, [&](DirectionalLineFilter& filter) {
                setupDirectionalLineFilter(filter, width, height, angle);
                return true;
            });
        if (added != nullptr) return *added;
    }
    setupDirectionalLineFilter(scratch, width, height, angle);
    return scratch;
}

void forgetPreparedDirectionalLineFiltersForTesting() {
    preparedLanePlans.clear();
    preparedFilters.clear();
}

void applyDirectionalLineFilter(const DirectionalLineFilter& filter, const float* src, float* dst,
                                int64_t n) {
    if (n <= 0) {
        rowCopy(dst, src, filter.width * filter.height * static_cast<int64_t>(sizeof(float)));
        return;
    }
    const float weight = 1.0f / static_cast<float>(2 * n + 1);
    if (filter.horizontal) {
        applyAlongRows(filter, src, dst, n, weight);
    } else if (filter.vertical) {
        applyAlongColumns(filter, src, dst, n, weight);
    } else {
        applyAlongLines(filter, src, dst, n);
    }
}

void applyDirectionalLineFilterAroundStep(const DirectionalLineFilter& filter, const float* src,
                                          float* dst, int64_t n, const SampleStep& step,
                                          float* tmp) {
    const bool oblique = !filter.horizontal && !filter.vertical;
    if (oblique && n > 0 && filter.lineCount > 0 && fitsLaneRows(filter, n)) {
        applyAlongLinesAroundStep(filter, src, dst, n, step);
        return;
    }
    applyDirectionalLineFilter(filter, src, tmp, n);
    const int32_t start = 0;
    const int64_t size = filter.width * filter.height;
    step.run(src, tmp, tmp, SampleRuns{&start, 1, size, 0, 1}, step.context);
    applyDirectionalLineFilter(filter, tmp, dst, n);
}

bool prepareDirectionalLineScratch() noexcept {
    std::unique_ptr<LineScratch>& scratch = threadLineScratch();
    if (!scratch) scratch.reset(new (std::nothrow) LineScratch);
    return scratch != nullptr;
}

}  // namespace lumora
