#include "engine/image/PlaneTranspose.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/SimdDispatch.h"

namespace lumora {
namespace {

using Transpose = void (*)(const float*, int64_t, int64_t, float*);

class PlaneTransposePaths : public ::testing::TestWithParam<int> {};

// Every sample lands at its mirrored place, for sizes around the block
// sizes and the 256-sample side where rows share cache sets.
TEST_P(PlaneTransposePaths, EverySampleLandsAcrossTheDiagonal) {
    const Transpose paths[] = {scalar::transposePlane, transposePlaneSse2, transposePlaneAvx2,
                               transposePlane};
    const SimdLevel needed[] = {SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2,
                                SimdLevel::scalar};
    const int path = GetParam();
    if (int(detectedSimdLevel()) < int(needed[path])) GTEST_SKIP() << "not on this processor";
    const int64_t sizes[][2] = {{1, 1},   {3, 5},  {4, 4},  {8, 8},    {9, 7},     {16, 24},
                                {17, 33}, {40, 8}, {8, 40}, {160, 97}, {256, 256}, {255, 250}};
    for (const auto& size : sizes) {
        const int64_t width = size[0], height = size[1];
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        std::vector<float> src(size_t(width * height));
        for (size_t i = 0; i < src.size(); ++i) src[i] = float(i) + 0.5f;
        std::vector<float> dst(src.size() + 1, -1.0f);
        paths[path](src.data(), width, height, dst.data());
        for (int64_t y = 0; y < height; ++y) {
            for (int64_t x = 0; x < width; ++x) {
                ASSERT_EQ(dst[size_t(x * height + y)], src[size_t(y * width + x)])
                    << "x " << x << " y " << y;
            }
        }
        EXPECT_EQ(dst.back(), -1.0f) << "wrote past the plane";
    }
}

// Rows scattered through one buffer, apart by gaps that must stay
// untouched, transposed (or copied) into rows scattered likewise, and
// cleared.
TEST_P(PlaneTransposePaths, ScatteredRowsLandAcrossTheDiagonalOrInPlace) {
    using Rows = void (*)(const float* const*, int64_t, int64_t, float* const*);
    const Rows transposes[] = {scalar::transposeRows, transposeRowsSse2, transposeRowsAvx2,
                               transposeRows};
    const Rows copies[] = {scalar::copyRows, copyRowsSse2, copyRowsAvx2, copyRows};
    using Zero = void (*)(float* const*, int64_t, int64_t);
    const Zero zeros[] = {scalar::zeroRows, zeroRowsSse2, zeroRowsAvx2, zeroRows};
    const SimdLevel needed[] = {SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2,
                                SimdLevel::scalar};
    const int path = GetParam();
    if (int(detectedSimdLevel()) < int(needed[path])) GTEST_SKIP() << "not on this processor";
    const int64_t sizes[][2] = {{1, 1}, {3, 5}, {8, 8}, {9, 7}, {17, 33}, {32, 63}, {64, 32}};
    for (const bool turned : {true, false}) {
        for (const auto& size : sizes) {
            const int64_t rows = size[0], columns = size[1];
            SCOPED_TRACE(::testing::Message()
                         << (turned ? "turned " : "copied ") << rows << " rows of " << columns);
            // Row r of the source starts 3 r + 1 samples past the previous
            // one's end; destination rows go backwards through their buffer.
            std::vector<float> from(size_t(rows * (columns + 3 * rows + 1)), 0.0f);
            std::vector<const float*> fromRows;
            for (int64_t r = 0, at = 1; r < rows; at += columns + 3 * r + 1, ++r) {
                fromRows.push_back(from.data() + at);
                for (int64_t c = 0; c < columns; ++c) from[size_t(at + c)] = float(r * 1000 + c);
            }
            const int64_t toCount = turned ? columns : rows;
            const int64_t toLength = turned ? rows : columns;
            const int64_t pitch = toLength + 2;
            std::vector<float> to(size_t(toCount * pitch), -1.0f);
            std::vector<float*> toRows;
            for (int64_t i = 0; i < toCount; ++i)
                toRows.push_back(to.data() + (toCount - 1 - i) * pitch);
            (turned ? transposes : copies)[path](fromRows.data(), rows, columns, toRows.data());
            for (int64_t i = 0; i < toCount; ++i) {
                for (int64_t k = 0; k < toLength; ++k) {
                    const float want = turned ? float(k * 1000 + i) : float(i * 1000 + k);
                    ASSERT_EQ(toRows[size_t(i)][k], want) << "row " << i << " at " << k;
                }
                EXPECT_EQ(toRows[size_t(i)][toLength], -1.0f) << "wrote past row " << i;
                EXPECT_EQ(toRows[size_t(i)][toLength + 1], -1.0f) << "wrote past row " << i;
            }
            // Cleared again, the gaps still untouched.
            zeros[path](toRows.data(), toCount, toLength);
            for (int64_t i = 0; i < toCount; ++i) {
                for (int64_t k = 0; k < toLength; ++k)
                    ASSERT_EQ(toRows[size_t(i)][k], 0.0f) << "row " << i << " at " << k;
                EXPECT_EQ(toRows[size_t(i)][toLength], -1.0f) << "cleared past row " << i;
                EXPECT_EQ(toRows[size_t(i)][toLength + 1], -1.0f) << "cleared past row " << i;
            }
        }
    }
}

std::string pathName(const ::testing::TestParamInfo<int>& info) {
    const char* const names[] = {"Scalar", "Sse2", "Avx2", "Dispatched"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Paths, PlaneTransposePaths, ::testing::Values(0, 1, 2, 3), pathName);

}  // namespace
}  // namespace lumora
