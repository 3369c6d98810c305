#include "engine/DirectionalLineFilter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "engine/DirectionalLineFilterTesting.h"
#include "engine/LineMeanKernels.h"
#include "engine/RowPrimitives.h"
#include "engine/RowPrimitivesScalar.h"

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
    if (double(folded) <= kPi / 4) {
        // Shallow: one position per column, the row climbing by off[k].
        const LineOffsets offsets(width, std::tan(folded));
        for (int64_t k = 0; k < width; ++k) {
            const int64_t column = mirrored ? width - 1 - k : k;
            filter.sampleOffsets[k] = static_cast<int32_t>(column + width * offsets[k]);
        }
        buildLines(filter, offsets, height, [width](int64_t s) { return s * width; });
    } else {
        // Steep: one position per row, the column moving by off[k].
        const float slope = std::tan(static_cast<float>(kPi / 2 - double(folded)));
        const LineOffsets offsets(height, slope);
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
    if (n == 1 && width % 4 == 0 && width >= 12) {
        for (int64_t y = 0; y < height; ++y)
            boxSum3Taps(src + y * width, dst + y * width, width, weight);
        return;
    }
    int64_t y = 0;
    for (; y + 3 <= height; y += 3) {
        const float* in = src + y * width;
        float* out = dst + y * width;
        boxSumRows3(in, out, n, width, weight, in + width, out + width);
    }
    for (; y < height; ++y) {
        scalar::boxSumLine(src + y * width, 1, dst + y * width, 1, width, n, weight);
    }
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

// Up to kLineLanes lines long enough for a whole window, gathered into
// interleaved rows, filtered side by side and scattered back. The scratch
// rows live on the stack: n < kMaxLineLength / 2 for such lines.
class LineGroup {
public:
    LineGroup(const DirectionalLineFilter& filter, const float* src, float* dst, int64_t n)
        : filter_(filter), src_(src), dst_(dst), n_(n) {}

    void add(const DigitalLine& line) {
        lines_[used_++] = &line;
        if (used_ == kLineLanes) flush();
    }

    void flush();

private:
    static constexpr int64_t kMaxRows = DirectionalLineFilter::kMaxLineLength * 3 / 2 + 1;

    const DirectionalLineFilter& filter_;
    const float* src_;
    float* dst_;
    const int64_t n_;
    const DigitalLine* lines_[kLineLanes] = {};
    int64_t used_ = 0;
    alignas(32) float in_[kMaxRows * kLineLanes];
    alignas(32) float out_[DirectionalLineFilter::kMaxLineLength * kLineLanes];
};

// The gather and scatter of the group's rows. Where every lane holds a
// sample, lanes that are consecutive lines (origins one lane step apart)
// move a whole row with fixed offsets; elsewhere lane by lane.
void LineGroup::flush() {
    if (used_ == 0) return;
    int64_t begin = lines_[0]->first;
    int64_t end = begin;
    for (int64_t j = 0; j < used_; ++j) {
        begin = std::min<int64_t>(begin, lines_[j]->first);
        end = std::max<int64_t>(end, int64_t(lines_[j]->first) + lines_[j]->count);
    }
    const int64_t length = end - begin;
    int32_t first[kLineLanes];
    int32_t last[kLineLanes];
    // Unused lanes repeat the first line's range over zeros; their output is dropped.
    for (int64_t j = 0; j < kLineLanes; ++j) {
        const DigitalLine& line = *lines_[j < used_ ? j : 0];
        first[j] = static_cast<int32_t>(line.first - begin);
        last[j] = static_cast<int32_t>(line.first + line.count - 1 - begin);
    }
    const int64_t step = lines_[used_ > 1 ? 1 : 0]->start - lines_[0]->start;
    bool regular = used_ == kLineLanes;
    for (int64_t j = 1; j < used_; ++j) {
        regular = regular && lines_[j]->start - lines_[0]->start == j * step;
    }
    // Rows [common, commonEnd) hold a sample in every lane.
    const int64_t common = regular ? *std::max_element(first, first + kLineLanes) : length;
    const int64_t commonEnd =
        regular ? std::max(common, int64_t(*std::min_element(last, last + kLineLanes)) + 1)
                : length;
    const int32_t* offsets = filter_.sampleOffsets + begin;
    const auto laneByLane = [&](int64_t from, int64_t to, auto move) {
        for (int64_t j = 0; j < used_; ++j) {
            const int64_t lo = std::max<int64_t>(from, first[j]);
            const int64_t hi = std::min<int64_t>(to, int64_t(last[j]) + 1);
            for (int64_t p = lo; p < hi; ++p)
                move(lines_[j]->start + offsets[p], p * kLineLanes + j);
        }
    };

    std::fill(in_, in_ + common * kLineLanes, 0.0f);
    std::fill(in_ + commonEnd * kLineLanes, in_ + (length + n_ + 1) * kLineLanes, 0.0f);
    const auto gather = [this](int64_t at, int64_t i) { in_[i] = src_[at]; };
    laneByLane(0, common, gather);
    laneByLane(commonEnd, length, gather);
    const int64_t origin = lines_[0]->start;
    if (step == 1) {
        for (int64_t p = common; p < commonEnd; ++p) {
            std::memcpy(in_ + p * kLineLanes, src_ + (origin + offsets[p]),
                        sizeof(float) * kLineLanes);
        }
    } else {
        for (int64_t p = common; p < commonEnd; ++p) {
            const float* s = src_ + (origin + offsets[p]);
            float* row = in_ + p * kLineLanes;
            for (int64_t j = 0; j < kLineLanes; ++j) row[j] = s[j * step];
        }
    }

    lineBoxMeans(in_, out_, length, first, last, n_);

    const auto scatter = [this](int64_t at, int64_t i) { dst_[at] = out_[i]; };
    laneByLane(0, common, scatter);
    laneByLane(commonEnd, length, scatter);
    if (step == 1) {
        for (int64_t p = common; p < commonEnd; ++p) {
            std::memcpy(dst_ + (origin + offsets[p]), out_ + p * kLineLanes,
                        sizeof(float) * kLineLanes);
        }
    } else {
        for (int64_t p = common; p < commonEnd; ++p) {
            float* d = dst_ + (origin + offsets[p]);
            const float* row = out_ + p * kLineLanes;
            for (int64_t j = 0; j < kLineLanes; ++j) d[j * step] = row[j];
        }
    }
    used_ = 0;
}

void applyAlongLines(const DirectionalLineFilter& filter, const float* src, float* dst, int64_t n) {
    LineGroup group(filter, src, dst, n);
    for (int64_t l = 0; l < filter.lineCount; ++l) {
        const DigitalLine& line = filter.lines[l];
        if (line.count <= 2 * n) {
            averageWholeLine(src, dst, line.start, filter.sampleOffsets + line.first, line.count);
        } else {
            group.add(line);
        }
    }
    group.flush();
}

// Oblique filters by plane size and angle. Lookups read the slots without
// a lock; a filter is published once, complete, and never changes or goes.
class PreparedFilterTable {
public:
    const DirectionalLineFilter* find(int64_t width, int64_t height, float angle) const {
        const Key key{width, height, angleBits(angle)};
        for (int64_t i = 0, slot = key.hash() & kMask; i < kSlots; ++i, slot = (slot + 1) & kMask) {
            const Entry* entry = slots_[slot].load(std::memory_order_acquire);
            if (entry == nullptr) return nullptr;
            if (entry->key == key) return &entry->filter;
        }
        return nullptr;
    }

    // Null when the table is full or memory is short: the caller sets up its own.
    const DirectionalLineFilter* add(int64_t width, int64_t height, float angle) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const DirectionalLineFilter* known = find(width, height, angle)) return known;
        if (count_ >= kMaxEntries) return nullptr;
        Entry* entry = new (std::nothrow) Entry;
        if (entry == nullptr) return nullptr;
        entry->key = Key{width, height, angleBits(angle)};
        setupDirectionalLineFilter(entry->filter, width, height, angle);
        int64_t slot = entry->key.hash() & kMask;
        while (slots_[slot].load(std::memory_order_relaxed) != nullptr) slot = (slot + 1) & kMask;
        slots_[slot].store(entry, std::memory_order_release);
        ++count_;
        return &entry->filter;
    }

    // Only while no other thread looks filters up.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::atomic<const Entry*>& slot : slots_) delete slot.exchange(nullptr);
        count_ = 0;
    }

private:
    static constexpr int64_t kSlots = 2048;
    static constexpr int64_t kMask = kSlots - 1;
    // A quarter of the slots at most, so that probes stay short; about 4 MB.
    // One frame size needs some 130.
    static constexpr int64_t kMaxEntries = 512;

    struct Key {
        int64_t width;
        int64_t height;
        uint32_t angle;
        bool operator==(const Key& other) const {
            return width == other.width && height == other.height && angle == other.angle;
        }
        int64_t hash() const {
            const uint64_t h = uint64_t(width) * 0x9E3779B97F4A7C15ull ^
                               uint64_t(height) * 0xC2B2AE3D27D4EB4Full ^ uint64_t(angle);
            return int64_t(h ^ (h >> 29));
        }
    };
    struct Entry {
        Key key;
        DirectionalLineFilter filter;
    };

    static uint32_t angleBits(float angle) {
        uint32_t bits;
        std::memcpy(&bits, &angle, sizeof bits);
        return bits;
    }

    std::atomic<const Entry*> slots_[kSlots] = {};
    std::mutex mutex_;
    int64_t count_ = 0;
};

PreparedFilterTable preparedFilters;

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
        if (const DirectionalLineFilter* known = preparedFilters.find(width, height, angle))
            return *known;
        if (const DirectionalLineFilter* added = preparedFilters.add(width, height, angle))
            return *added;
    }
    setupDirectionalLineFilter(scratch, width, height, angle);
    return scratch;
}

void forgetPreparedDirectionalLineFiltersForTesting() {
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

}  // namespace lumora
