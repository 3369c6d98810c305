#include "engine/spatial/DirectionalLineFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "engine/SimdPaths.h"
#include "engine/foundation/SimdDispatch.h"
#include "engine/spatial/DirectionalLineFilterTesting.h"

namespace lumora {
namespace {

constexpr float kPi = 3.14159265f;

// The filter object is large; keep it off the test's stack.
std::unique_ptr<DirectionalLineFilter> setUp(int64_t width, int64_t height, float angle) {
    auto filter = std::make_unique<DirectionalLineFilter>();
    setupDirectionalLineFilter(*filter, width, height, angle);
    return filter;
}

std::vector<float> randomPlane(int64_t size, std::mt19937& random) {
    std::uniform_real_distribution<float> uniform(0.0f, 255.0f);
    std::vector<float> plane(static_cast<size_t>(size));
    for (float& v : plane) v = uniform(random);
    return plane;
}

std::vector<float> apply(const DirectionalLineFilter& filter, const std::vector<float>& src,
                         int64_t n) {
    std::vector<float> dst(src.size(), -1.0f);
    applyDirectionalLineFilter(filter, src.data(), dst.data(), n);
    return dst;
}

// The plain definition along rows or columns: mirrored without repeating the
// edge sample, repeatedly for windows longer than the line.
int64_t mirrored(int64_t i, int64_t length) {
    while (i < 0 || i >= length) {
        if (length == 1) return 0;
        i = i < 0 ? -i : 2 * (length - 1) - i;
    }
    return i;
}

std::vector<float> axisMean(const std::vector<float>& src, int64_t width, int64_t height, int64_t n,
                            bool alongRows) {
    std::vector<float> dst(src.size());
    for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width; ++x) {
            double sum = 0.0;
            for (int64_t k = -n; k <= n; ++k) {
                sum += alongRows ? src[y * width + mirrored(x + k, width)]
                                 : src[mirrored(y + k, height) * width + x];
            }
            dst[y * width + x] = static_cast<float>(sum / double(2 * n + 1));
        }
    }
    return dst;
}

// The plain definition along the object's digital lines: windows cut short
// at the line ends, lines shorter than a window averaged whole.
std::vector<float> lineMean(const DirectionalLineFilter& filter, const std::vector<float>& src,
                            int64_t n) {
    std::vector<float> dst(src.size(), -1.0f);
    for (int64_t l = 0; l < filter.lineCount; ++l) {
        const DigitalLine& line = filter.lines[l];
        auto at = [&](int64_t i) { return line.start + filter.sampleOffsets[line.first + i]; };
        for (int64_t i = 0; i < line.count; ++i) {
            int64_t lo = i - n, hi = i + n;
            if (line.count <= 2 * n) {
                lo = 0;
                hi = line.count - 1;
            }
            lo = std::max<int64_t>(lo, 0);
            hi = std::min<int64_t>(hi, line.count - 1);
            double sum = 0.0;
            for (int64_t k = lo; k <= hi; ++k) sum += src[at(k)];
            dst[at(i)] = static_cast<float>(sum / double(hi - lo + 1));
        }
    }
    return dst;
}

void expectPlanesNear(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], want[i], 2e-4 * std::fabs(want[i]) + 1e-4) << "sample " << i;
    }
}

TEST(DirectionalLineFilterTest, ZeroHalfLengthCopiesForEveryDirection) {
    std::mt19937 random(1);
    const std::vector<float> src = randomPlane(23 * 17, random);
    for (float angle : {0.0f, kPi / 2, 0.3f, 1.2f, 2.5f}) {
        const auto filter = setUp(23, 17, angle);
        EXPECT_EQ(apply(*filter, src, 0), src) << "angle " << angle;
    }
}

TEST(DirectionalLineFilterTest, AnglesNearTheAxesAreRowsAndColumns) {
    EXPECT_TRUE(setUp(10, 10, 0.005f)->horizontal);
    EXPECT_FALSE(setUp(10, 10, 0.005f)->vertical);
    EXPECT_TRUE(setUp(10, 10, 1.566f)->vertical);
    EXPECT_FALSE(setUp(10, 10, 1.566f)->horizontal);
    const auto shallow = setUp(40, 10, 0.02f);
    EXPECT_FALSE(shallow->horizontal || shallow->vertical);
    EXPECT_EQ(shallow->lineLength, 40);
    // Positions 0..12 stay on the origin row, position 13 is one row further.
    EXPECT_EQ(shallow->sampleOffsets[12], 12);
    EXPECT_EQ(shallow->sampleOffsets[13], 13 + 40);
    EXPECT_EQ(shallow->lineCount, 10 + 1);
}

TEST(DirectionalLineFilterTest, QuarterTurnsAreExactDiagonals) {
    const int64_t width = 12;
    const auto diagonal = setUp(width, width, kPi / 4);
    for (int64_t k = 0; k < width; ++k) EXPECT_EQ(diagonal->sampleOffsets[k], k * (width + 1));
    EXPECT_EQ(diagonal->lineCount, 2 * width - 1);
    // At 3 pi / 4 consecutive positions step one row and one column the
    // other way: the same lines mirrored left-right.
    const auto antiDiagonal = setUp(width, width, 3 * kPi / 4);
    for (int64_t k = 1; k < width; ++k) {
        const int32_t step = antiDiagonal->sampleOffsets[k] - antiDiagonal->sampleOffsets[k - 1];
        EXPECT_EQ(std::abs(step), width - 1) << k;
    }
}

// Steps (rows, columns) between consecutive positions of the lines, each
// step oriented downwards (or rightwards along a row).
std::vector<std::pair<int64_t, int64_t>> lineSteps(const DirectionalLineFilter& filter) {
    std::vector<std::pair<int64_t, int64_t>> steps;
    for (int64_t k = 1; k < filter.lineLength; ++k) {
        const int64_t delta = filter.sampleOffsets[k] - filter.sampleOffsets[k - 1];
        int64_t rows = static_cast<int64_t>(std::lround(double(delta) / double(filter.width)));
        int64_t columns = delta - rows * filter.width;
        if (rows < 0 || (rows == 0 && columns < 0)) {
            rows = -rows;
            columns = -columns;
        }
        steps.emplace_back(rows, columns);
    }
    return steps;
}

TEST(DirectionalLineFilterTest, AnglesPastAQuarterTurnMirrorTheLines) {
    for (float angle : {0.3f, 1.1f}) {
        auto steps = lineSteps(*setUp(20, 20, angle));
        const auto mirroredSteps = lineSteps(*setUp(20, 20, kPi - angle));
        ASSERT_EQ(steps.size(), mirroredSteps.size());
        for (size_t k = 0; k < steps.size(); ++k) {
            int64_t rows = steps[k].first, columns = -steps[k].second;
            if (rows == 0) columns = -columns;
            EXPECT_EQ(mirroredSteps[k], std::make_pair(rows, columns)) << angle << " " << k;
        }
    }
}

TEST(DirectionalLineFilterTest, ObliqueLinesPartitionThePlane) {
    for (float angle : {0.02f, 0.4f, kPi / 4, 1.0f, 1.55f, 1.6f, 2.0f, 3 * kPi / 4, 3.1f}) {
        for (auto [width, height] : {std::pair<int64_t, int64_t>{17, 9}, {9, 17}, {256, 256}}) {
            const auto filter = setUp(width, height, angle);
            std::vector<int> hits(static_cast<size_t>(width * height), 0);
            for (int64_t l = 0; l < filter->lineCount; ++l) {
                const DigitalLine& line = filter->lines[l];
                ASSERT_GE(line.count, 1);
                for (int64_t i = line.first; i < line.first + line.count; ++i) {
                    const int64_t index = line.start + filter->sampleOffsets[i];
                    ASSERT_GE(index, 0);
                    ASSERT_LT(index, width * height);
                    ++hits[index];
                }
            }
            for (size_t i = 0; i < hits.size(); ++i) {
                ASSERT_EQ(hits[i], 1)
                    << "angle " << angle << " " << width << "x" << height << " sample " << i;
            }
        }
    }
}

TEST(DirectionalLineFilterTest, RowsAndColumnsMatchTheMirroredDefinition) {
    std::mt19937 random(2);
    struct Case {
        int64_t width, height, n;
    };
    // Three-tap rows (width a multiple of 4, at least 12), three-row groups
    // with leftover rows, 8- and 4-column strips with leftover columns, and
    // windows longer than the line.
    const Case cases[] = {{12, 5, 1},  {16, 7, 1}, {13, 7, 1}, {29, 11, 3},
                          {40, 40, 4}, {7, 3, 6},  {5, 9, 12}, {1, 4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " n " << c.n);
        const std::vector<float> src = randomPlane(c.width * c.height, random);
        expectPlanesNear(apply(*setUp(c.width, c.height, 0.0f), src, c.n),
                         axisMean(src, c.width, c.height, c.n, true));
        expectPlanesNear(apply(*setUp(c.width, c.height, kPi / 2), src, c.n),
                         axisMean(src, c.width, c.height, c.n, false));
    }
}

TEST(DirectionalLineFilterTest, ObliqueLinesMatchTheTruncatedDefinition) {
    std::mt19937 random(3);
    for (float angle : {0.3f, 1.1f, 2.2f, 2.9f}) {
        for (int64_t n : {1, 3, 4, 40}) {
            const auto filter = setUp(37, 23, angle);
            const std::vector<float> src = randomPlane(37 * 23, random);
            SCOPED_TRACE(::testing::Message() << "angle " << angle << " n " << n);
            expectPlanesNear(apply(*filter, src, n), lineMean(*filter, src, n));
        }
    }
}

// The filter's arithmetic one line at a time: a double running sum that
// adds the entering sample, then removes the leaving one, times the
// reciprocal of the window size; lines shorter than a window averaged whole.
std::vector<float> runningSumReference(const DirectionalLineFilter& filter,
                                       const std::vector<float>& src, int64_t n) {
    std::vector<float> dst(src.size(), -1.0f);
    for (int64_t l = 0; l < filter.lineCount; ++l) {
        const DigitalLine& line = filter.lines[l];
        const int64_t count = line.count;
        auto at = [&](int64_t i) { return line.start + filter.sampleOffsets[line.first + i]; };
        double sum = 0.0;
        if (count <= 2 * n) {
            for (int64_t i = 0; i < count; ++i) sum += src[at(i)];
            for (int64_t i = 0; i < count; ++i) dst[at(i)] = float(sum / double(count));
            continue;
        }
        for (int64_t i = 0; i <= n; ++i) sum += src[at(i)];
        for (int64_t i = 0; i < count; ++i) {
            const int64_t size = std::min(count - 1, i + n) - std::max<int64_t>(0, i - n) + 1;
            dst[at(i)] = float(sum * (1.0 / double(size)));
            if (i + n + 1 < count) sum += src[at(i + n + 1)];
            if (i - n >= 0) sum -= src[at(i - n)];
        }
    }
    return dst;
}

// Every vector path gives the bits of the one-line-at-a-time arithmetic.
TEST(DirectionalLineFilterTest, ObliqueLinesGiveTheRunningSumBitsOnEveryPath) {
    std::mt19937 random(7);
    forEachSimdPath(
        [&] {
            const int level = int(activeSimdLevel());
            for (const auto& size : {std::pair<int64_t, int64_t>{37, 23},
                                     {23, 37},
                                     {32, 32},
                                     {16, 16},
                                     {128, 128},
                                     {256, 97},
                                     {256, 256},
                                     {1, 9},
                                     {9, 1},
                                     {5, 200},
                                     {3, 3}}) {
                for (float angle : {0.3f, 0.4636476f, 0.7853982f, 1.1071488f, 2.0344439f,
                                    2.3561945f, 2.6779451f}) {
                    const auto filter = setUp(size.first, size.second, angle);
                    const std::vector<float> src = randomPlane(size.first * size.second, random);
                    for (int64_t n : {1, 3, 4, 17, 127, 128}) {
                        SCOPED_TRACE(::testing::Message()
                                     << "level " << level << " size " << size.first << "x"
                                     << size.second << " angle " << angle << " n " << n);
                        const std::vector<float> got = apply(*filter, src, n);
                        const std::vector<float> want = runningSumReference(*filter, src, n);
                        ASSERT_EQ(0,
                                  std::memcmp(got.data(), want.data(), got.size() * sizeof(float)));
                    }
                }
            }
        },
        SimdLevel::scalar);
}

// A step that depends on where each sample lies in the plane.
void indexedStep(const float* a, const float* b, float* d, const SampleRuns& runs, const void*) {
    for (int64_t r = 0; r < runs.runs; ++r) {
        for (int64_t i = 0; i < runs.count; ++i) {
            const int64_t at = runs.offsets[r] + i;
            const int64_t index = r * runs.runStride + i * runs.indexStep;
            d[at] = a[at] - 0.75f * b[at] + float(index % 13);
        }
    }
}

// Two means around a step give the bits of the means and the step one
// after the other, on planes that stay in the lines' layout and on those
// that do not, and leave the caller's scratch plane alone when they stay.
TEST(DirectionalLineFilterTest, MeansAroundAStepGiveTheBitsOfTheSteps) {
    std::mt19937 random(17);
    const SampleStep step{indexedStep, nullptr};
    forEachSimdPath(
        [&] {
            for (const auto& size : {std::pair<int64_t, int64_t>{32, 32},
                                     {16, 16},
                                     {37, 23},
                                     {23, 37},
                                     {3, 3},
                                     {100, 90}}) {
                for (float angle :
                     {0.0f, kPi / 2, 0.4636476f, 0.7853982f, 2.0344439f, 2.3561945f, 2.6779451f}) {
                    const auto filter = setUp(size.first, size.second, angle);
                    const std::vector<float> src = randomPlane(size.first * size.second, random);
                    for (int64_t n : {1, 4, 9}) {
                        SCOPED_TRACE(::testing::Message() << size.first << "x" << size.second
                                                          << " angle " << angle << " n " << n);
                        std::vector<float> want = apply(*filter, src, n);
                        const int32_t start = 0;
                        indexedStep(src.data(), want.data(), want.data(),
                                    SampleRuns{&start, 1, int64_t(src.size()), 0, 1}, nullptr);
                        want = apply(*filter, want, n);
                        std::vector<float> got(src.size(), -1.0f), tmp(src.size(), -2.0f);
                        applyDirectionalLineFilterAroundStep(*filter, src.data(), got.data(), n,
                                                             step, tmp.data());
                        ASSERT_EQ(0,
                                  std::memcmp(got.data(), want.data(), got.size() * sizeof(float)));
                    }
                }
            }
        },
        SimdLevel::scalar);
}

// Oblique filters are prepared once per size and angle, from any thread;
// rows and columns, and planes past the tables, use the caller's storage.
TEST(DirectionalLineFilterTest, PreparedFiltersAreSharedAndEqualAFreshSetup) {
    forgetPreparedDirectionalLineFiltersForTesting();
    auto scratch = std::make_unique<DirectionalLineFilter>();
    const DirectionalLineFilter* seen[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&seen, t] {
            DirectionalLineFilter own;
            seen[t] = &preparedDirectionalLineFilter(own, 61, 45, 1.1071488f);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const DirectionalLineFilter* filter : seen) EXPECT_EQ(filter, seen[0]);
    const auto fresh = setUp(61, 45, 1.1071488f);
    const DirectionalLineFilter& shared = *seen[0];
    ASSERT_EQ(shared.lineCount, fresh->lineCount);
    ASSERT_EQ(shared.lineLength, fresh->lineLength);
    for (int64_t l = 0; l < fresh->lineCount; ++l) {
        EXPECT_EQ(shared.lines[l].start, fresh->lines[l].start);
        EXPECT_EQ(shared.lines[l].first, fresh->lines[l].first);
        EXPECT_EQ(shared.lines[l].count, fresh->lines[l].count);
    }
    for (int64_t k = 0; k < fresh->lineLength; ++k) {
        EXPECT_EQ(shared.sampleOffsets[k], fresh->sampleOffsets[k]);
    }
    EXPECT_NE(&preparedDirectionalLineFilter(*scratch, 61, 45, 0.4636476f), &shared);
    EXPECT_EQ(&preparedDirectionalLineFilter(*scratch, 61, 45, kPi / 2), scratch.get());
    EXPECT_EQ(scratch->vertical, 1);
    EXPECT_THROW(preparedDirectionalLineFilter(*scratch, 300, 20, 0.5f), std::length_error);
}

TEST(DirectionalLineFilterTest, ShortLinesAverageWholeAndWindowsShortenAtTheEnds) {
    // On a 3 x 3 plane at pi / 4 the main diagonal holds three positions, its
    // neighbours two, the corners one.
    const auto filter = setUp(3, 3, kPi / 4);
    const std::vector<float> src = {0, 10, 20, 30, 3, 50, 60, 70, 6};
    const std::vector<float> dst = apply(*filter, src, 1);
    EXPECT_FLOAT_EQ(dst[0], 1.5f);
    EXPECT_FLOAT_EQ(dst[4], 3.0f);
    EXPECT_FLOAT_EQ(dst[8], 4.5f);
    EXPECT_FLOAT_EQ(dst[1], 30.0f);  // 10 and 50: the whole line's mean
    EXPECT_FLOAT_EQ(dst[5], 30.0f);
    EXPECT_FLOAT_EQ(dst[2], 20.0f);  // single positions are copied
    EXPECT_FLOAT_EQ(dst[6], 60.0f);
}

TEST(DirectionalLineFilterTest, ObliquePlaneBeyondTheTablesIsRefused) {
    auto filter = std::make_unique<DirectionalLineFilter>();
    EXPECT_THROW(setupDirectionalLineFilter(*filter, 257, 10, 0.5f), std::length_error);
    EXPECT_EQ(filter->lineCount, 0);
    // Rows and columns have no such limit.
    EXPECT_NO_THROW(setupDirectionalLineFilter(*filter, 1000, 300, 0.0f));
}

}  // namespace
}  // namespace lumora
