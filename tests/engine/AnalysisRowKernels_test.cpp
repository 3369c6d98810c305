#include "engine/AnalysisRowKernels.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "engine/SimdDispatch.h"

namespace lumora {
namespace {

template <class Check>
void forEachSimdPath(Check check) {
    const SimdLevel saved = activeSimdLevel();
    for (SimdLevel level : {SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2}) {
        if (int(level) > int(detectedSimdLevel())) break;
        setActiveSimdLevel(level);
        SCOPED_TRACE(int(level));
        check();
    }
    setActiveSimdLevel(saved);
}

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
    forEachSimdPath([] {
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
    });
}

TEST(AnalysisRowKernelsTest, FinitenessIsFoundAtEveryPosition) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    forEachSimdPath([&] {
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
    });
}

}  // namespace
}  // namespace lumora
