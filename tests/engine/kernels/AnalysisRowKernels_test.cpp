#include "engine/kernels/AnalysisRowKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "engine/SimdPaths.h"
#include "engine/foundation/SimdDispatch.h"
#include "engine/kernels/RowPrimitives.h"

namespace lumora {
namespace {

// Lengths below one vector group, every tail, and a long row; values with
// many ties so that the limit often equals a value.
std::vector<std::vector<float>> testRows() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> tie(0, 9);
    std::vector<std::vector<float>> rows;
    for (int64_t n : {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 64, 67, 1027}) {
        std::vector<float> row(static_cast<size_t>(n));
        for (float& v : row) v = float(tie(rng)) * 0.5f - 1.0f;
        rows.push_back(row);
    }
    return rows;
}

TEST(AnalysisRowKernelsTest, KeepingMatchesTheReferenceInPlaceAndApart) {
    forEachSimdPath(
        [] {
            for (const std::vector<float>& row : testRows()) {
                const int64_t n = int64_t(row.size());
                for (float limit : {-2.0f, -1.0f, 0.5f, 1.25f, 3.5f, 10.0f}) {
                    for (bool below : {true, false}) {
                        auto kernel = below ? rowKeepBelow : rowKeepAtOrAbove;
                        auto reference = below ? scalar::rowKeepBelow : scalar::rowKeepAtOrAbove;
                        std::vector<float> expected(row.size() + 1), apart(row.size() + 1);
                        const int64_t count = reference(row.data(), limit, expected.data(), n);
                        ASSERT_EQ(kernel(row.data(), limit, apart.data(), n), count) << n;
                        std::vector<float> inPlace = row;
                        ASSERT_EQ(kernel(inPlace.data(), limit, inPlace.data(), n), count) << n;
                        for (int64_t i = 0; i < count; ++i) {
                            ASSERT_EQ(apart[size_t(i)], expected[size_t(i)]) << n << " at " << i;
                            ASSERT_EQ(inPlace[size_t(i)], expected[size_t(i)]) << n << " at " << i;
                        }
                    }
                }
            }
        },
        SimdLevel::scalar);
}

TEST(AnalysisRowKernelsTest, FinitenessIsFoundAtEveryPosition) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    forEachSimdPath(
        [&] {
            for (std::vector<float> row : testRows()) {
                row.push_back(std::numeric_limits<float>::max());
                row.push_back(std::numeric_limits<float>::denorm_min());
                const int64_t n = int64_t(row.size());
                ASSERT_TRUE(rowAllFinite(row.data(), n)) << n;
                for (int64_t i = 0; i < n; ++i) {
                    for (float value : bad) {
                        const float saved = row[size_t(i)];
                        row[size_t(i)] = value;
                        EXPECT_FALSE(rowAllFinite(row.data(), n)) << n << " at " << i;
                        EXPECT_FALSE(scalar::rowAllFinite(row.data(), n));
                        row[size_t(i)] = saved;
                    }
                }
            }
        },
        SimdLevel::scalar);
}

uint32_t bitsOf(float x) {
    uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof(bits));
    return bits;
}

// Magnitudes from subnormal to huge, both signs, zeros and ties.
std::vector<float> wideRow(int64_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> exponent(-45.0f, 38.0f);
    std::vector<float> row(static_cast<size_t>(n));
    for (size_t i = 0; i < row.size(); ++i) {
        const float magnitude = i % 11 == 3 ? 0.0f : std::pow(10.0f, exponent(rng));
        row[i] = i % 2 == 0 ? magnitude : -magnitude;
    }
    return row;
}

// The fused kernels against the row primitives they replace: every length's
// vector body and tail, on every path.
TEST(AnalysisRowKernelsTest, FusedKernelsGiveTheBitsOfTheRowPrimitives) {
    forEachSimdPath(
        [] {
            for (int64_t n : {0, 1, 5, 8, 15, 16, 17, 31, 40, 1000, 1024}) {
                const std::vector<float> a = wideRow(n, uint32_t(n) + 1);
                std::vector<float> b = wideRow(n, uint32_t(n) + 2);
                for (size_t i = 0; i < b.size(); i += 3) b[i] = a[i] * 0.5f;  // small differences
                for (float t : {0.01f, 2.4f, 1.0e20f}) {
                    std::vector<float> expected(a.size()), fused(a.size());
                    subtractRows(a.data(), b.data(), expected.data(), n);
                    rowShrinkAboveThreshold(a.data(), expected.data(), expected.data(), t, n);
                    rowShrinkDifferenceAboveThreshold(a.data(), b.data(), fused.data(), t, n);
                    for (size_t i = 0; i < a.size(); ++i) {
                        ASSERT_EQ(bitsOf(fused[i]), bitsOf(expected[i])) << n << " at " << i;
                    }
                }
                // Within the vector body of a row of the next multiple of 8.
                std::vector<float> padded = a;
                padded.resize(size_t((n + 7) / 8 * 8), 1.0f);
                std::vector<float> expected(padded.size()), estimate(a.size());
                rowSqrtAbs(padded.data(), expected.data(), int64_t(padded.size()));
                rowSqrtAbsEstimate(a.data(), estimate.data(), n);
                for (size_t i = 0; i < a.size(); ++i) {
                    ASSERT_EQ(bitsOf(estimate[i]), bitsOf(expected[i])) << n << " at " << i;
                }
                if (n < 1000) continue;
                std::vector<float> region(size_t(5 * 7));
                regionSqrtAbsEstimate(a.data() + 3, 8, 5, 7, region.data());
                for (int64_t r = 0; r < 7; ++r) {
                    for (int64_t c = 0; c < 5; ++c) {
                        ASSERT_EQ(bitsOf(region[size_t(r * 5 + c)]),
                                  bitsOf(expected[size_t(3 + r * 8 + c)]));
                    }
                }
            }
        },
        SimdLevel::scalar);
}

// Rows or columns of a plane laid out apart (as lines' lane rows hold
// them) get the bits the whole plane's kernel gives them: the estimate in
// its vector body, the exact division in its tail.
TEST(AnalysisRowKernelsTest, ShrinkingRunsGivesTheBitsOfTheWholePlane) {
    forEachSimdPath(
        [] {
            for (const auto& size : {std::pair<int64_t, int64_t>{32, 32},
                                     {37, 29},
                                     {5, 7},
                                     {16, 1},
                                     {1, 21},
                                     {9, 9}}) {
                const int64_t width = size.first;
                const int64_t height = size.second;
                const int64_t n = width * height;
                const std::vector<float> a = wideRow(n, uint32_t(n) + 5);
                std::vector<float> b = wideRow(n, uint32_t(n) + 6);
                for (size_t i = 0; i < b.size(); i += 3) b[i] = a[i] * 0.5f;
                const float t = 2.4f;
                std::vector<float> whole(a.size());
                rowShrinkDifferenceAboveThreshold(a.data(), b.data(), whole.data(), t, n);
                for (bool columns : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << width << " x " << height
                                                      << (columns ? " by columns" : " by rows"));
                    const int64_t runs = columns ? width : height;
                    const int64_t count = columns ? height : width;
                    const int64_t runStride = columns ? 1 : width;
                    const int64_t indexStep = columns ? width : 1;
                    // Runs 3 samples apart, one off the start; d is a itself.
                    std::vector<int32_t> offsets(static_cast<size_t>(runs));
                    std::vector<float> x(size_t(runs * (count + 3) + 1), 7.0f), y = x;
                    for (int64_t r = 0; r < runs; ++r) {
                        offsets[size_t(r)] = int32_t(1 + r * (count + 3));
                        for (int64_t i = 0; i < count; ++i) {
                            const size_t at = size_t(r * runStride + i * indexStep);
                            x[size_t(offsets[size_t(r)] + i)] = a[at];
                            y[size_t(offsets[size_t(r)] + i)] = b[at];
                        }
                    }
                    const std::vector<float> before = x;
                    rowShrinkDifferenceAboveThresholdOfRuns(x.data(), y.data(), x.data(), t,
                                                            offsets.data(), runs, count, runStride,
                                                            indexStep, n);
                    std::vector<bool> inRun(x.size(), false);
                    for (int64_t r = 0; r < runs; ++r) {
                        for (int64_t i = 0; i < count; ++i) {
                            const size_t at = size_t(offsets[size_t(r)] + i);
                            inRun[at] = true;
                            ASSERT_EQ(bitsOf(x[at]),
                                      bitsOf(whole[size_t(r * runStride + i * indexStep)]))
                                << "run " << r << " sample " << i;
                        }
                    }
                    for (size_t i = 0; i < x.size(); ++i) {
                        if (!inRun[i]) ASSERT_EQ(x[i], before[i]) << "between the runs at " << i;
                    }
                }
            }
        },
        SimdLevel::scalar);
}

TEST(AnalysisRowKernelsTest, ResidualOfTheStrongestResponseIsThatOfTheRowPrimitives) {
    constexpr int64_t kStride = 1040;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> level(-2, 6);  // ties, zeros and negative strengths
    std::vector<float> strengths(8 * kStride), responses(8 * kStride), band(kStride);
    for (float& v : strengths) v = float(level(rng)) * 0.25f;
    for (float& v : responses) v = float(level(rng)) * 1.5f + 0.1f;
    for (float& v : band) v = float(level(rng)) * 3.0f;
    strengths[5] = std::numeric_limits<float>::quiet_NaN();
    const float scales[8] = {1.0f, 0.5f, 2.0f, 1.0f, 0.25f, 1.0f, 3.0f, 0.75f};
    forEachSimdPath(
        [&] {
            for (int64_t count : {1, 3, 8}) {
                for (int64_t n : {1, 7, 8, 23, 1024}) {
                    const size_t size = static_cast<size_t>(n);
                    std::vector<float> scaled = strengths, max(size), expected(size),
                                       residual(size);
                    std::vector<uint8_t> index(size);
                    for (int64_t j = 0; j < count; ++j) {
                        float* row = scaled.data() + j * kStride;
                        rowScale(row, row, scales[j], n);
                    }
                    rowMaxWithIndex(scaled.data(), index.data(), max.data(), n, kStride, count);
                    rowSelectByIndex(responses.data(), kStride, index.data(), expected.data(), n);
                    subtractRows(band.data(), expected.data(), expected.data(), n);
                    residualOfStrongestResponse(strengths.data(), responses.data(), kStride, scales,
                                                count, band.data(), residual.data(), n);
                    for (size_t i = 0; i < residual.size(); ++i) {
                        ASSERT_EQ(bitsOf(residual[i]), bitsOf(expected[i]))
                            << count << " " << n << " " << i;
                    }
                }
            }
        },
        SimdLevel::scalar);
}

TEST(AnalysisRowKernelsTest, SideBySideRootMeanSquaresKeepEachSetsOrder) {
    std::vector<std::vector<float>> sets;
    for (uint32_t seed = 1; seed <= 8; ++seed) sets.push_back(wideRow(103, seed));
    for (float& v : sets[2]) v *= 1.0e-20f;  // sums where the order of additions shows
    sets[5][50] = std::numeric_limits<float>::infinity();
    forEachSimdPath(
        [&] {
            for (int count = 1; count <= 8; ++count) {
                for (int64_t n : {1, 3, 4, 103}) {
                    const float* pointers[8];
                    for (int j = 0; j < count; ++j) pointers[j] = sets[size_t(j)].data();
                    float out[8], expected[8];
                    rootMeanSquaresOfSets(pointers, count, n, out);
                    for (int j = 0; j < count; ++j) {
                        double sum = 0.0;
                        for (int64_t i = 0; i < n; ++i)
                            sum += double(pointers[j][i]) * pointers[j][i];
                        expected[j] = static_cast<float>(std::sqrt(sum / double(n)));
                        ASSERT_EQ(bitsOf(out[j]), bitsOf(expected[j]))
                            << count << " " << n << " " << j;
                    }
                }
            }
        },
        SimdLevel::scalar);
}

}  // namespace
}  // namespace lumora
