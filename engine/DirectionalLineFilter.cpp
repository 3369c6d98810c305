#include "engine/DirectionalLineFilter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "engine/RowPrimitives.h"
#include "engine/RowPrimitivesScalar.h"

namespace lumora {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAxisTolerance = 0.01;

// Nearest-integer line offsets off[k] = rint(k * slope + 0.25) in single
// precision, k = 0 .. length - 1.
std::vector<int32_t> lineOffsets(int64_t length, float slope) {
    std::vector<int32_t> offsets(static_cast<size_t>(length));
    for (int64_t k = 0; k < length; ++k) {
        offsets[k] = static_cast<int32_t>(std::nearbyint(static_cast<float>(k) * slope + 0.25f));
    }
    return offsets;
}

// Lines whose origins s run across extent (the plane size across the lines)
// and whose position k lies at cross coordinate s + off[k]; startOf maps an
// origin to the linear index of the line's origin.
template <class StartOf>
void buildLines(DirectionalLineFilter& filter, const std::vector<int32_t>& offsets, int64_t extent,
                StartOf startOf) {
    const int64_t length = static_cast<int64_t>(offsets.size());
    const int32_t lastOffset = offsets.back();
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
        const std::vector<int32_t> offsets = lineOffsets(width, std::tan(folded));
        for (int64_t k = 0; k < width; ++k) {
            const int64_t column = mirrored ? width - 1 - k : k;
            filter.sampleOffsets[k] = static_cast<int32_t>(column + width * offsets[k]);
        }
        buildLines(filter, offsets, height, [width](int64_t s) { return s * width; });
    } else {
        // Steep: one position per row, the column moving by off[k].
        const float slope = std::tan(static_cast<float>(kPi / 2 - double(folded)));
        const std::vector<int32_t> offsets = lineOffsets(height, slope);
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

void applyAlongLines(const DirectionalLineFilter& filter, const float* src, float* dst, int64_t n) {
    // Reciprocals of the window sizes n + 1 .. 2n + 1 met on lines that are
    // long enough for a full window.
    std::vector<double> reciprocals;
    if (2 * n + 1 <= filter.lineLength) {
        for (int64_t size = n + 1; size <= 2 * n + 1; ++size)
            reciprocals.push_back(1.0 / double(size));
    }
    for (int64_t l = 0; l < filter.lineCount; ++l) {
        const DigitalLine& line = filter.lines[l];
        const int32_t* offsets = filter.sampleOffsets + line.first;
        const int64_t count = line.count;
        auto at = [&](int64_t i) { return int64_t(line.start) + offsets[i]; };
        if (count <= 2 * n) {
            double sum = 0.0;
            for (int64_t i = 0; i < count; ++i) sum += src[at(i)];
            const float mean = static_cast<float>(sum / double(count));
            for (int64_t i = 0; i < count; ++i) dst[at(i)] = mean;
            continue;
        }
        // Windows shortened at both ends of the line, a running sum between.
        double sum = 0.0;
        for (int64_t i = 0; i <= n; ++i) sum += src[at(i)];
        for (int64_t i = 0; i < count; ++i) {
            const int64_t windowSize = std::min(count - 1, i + n) - std::max<int64_t>(0, i - n) + 1;
            dst[at(i)] = static_cast<float>(sum * reciprocals[windowSize - (n + 1)]);
            if (i + n + 1 < count) sum += src[at(i + n + 1)];
            if (i - n >= 0) sum -= src[at(i - n)];
        }
    }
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
