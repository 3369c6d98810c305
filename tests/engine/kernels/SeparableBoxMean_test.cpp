#include "engine/kernels/SeparableBoxMean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/SimdPaths.h"
#include "engine/foundation/SimdDispatch.h"
#include "engine/kernels/BoxSumColumnBand.h"
#include "engine/spatial/DirectionalLineFilter.h"

namespace lumora {
namespace {

constexpr float kGuard = -12345.0f;

std::vector<float> randomPlane(int64_t n, std::mt19937& random) {
    std::uniform_real_distribution<float> uniform(-40.0f, 300.0f);
    std::vector<float> plane(n);
    for (float& v : plane) v = uniform(random);
    return plane;
}

// Rows into a whole intermediate plane, then columns from it.
std::vector<float> rowsThenColumns(const std::vector<float>& src, int64_t width, int64_t height,
                                   int64_t n) {
    DirectionalLineFilter filter;
    std::vector<float> rows(src.size()), out(src.size());
    setupDirectionalLineFilter(filter, width, height, 0.0f);
    applyDirectionalLineFilter(filter, src.data(), rows.data(), n);
    setupDirectionalLineFilter(filter, width, height, 1.5707964f);
    applyDirectionalLineFilter(filter, rows.data(), out.data(), n);
    return out;
}

bool sameBits(const std::vector<float>& a, const float* b, int64_t n) {
    return std::memcmp(a.data(), b, n * sizeof(float)) == 0;
}

struct Size {
    int64_t width, height;
};

// Tiny planes, widths on and off multiples of 4, 8 and 16, heights on and
// off multiples of 3, and planes past the first-level cache, which take the
// ring of rows.
const Size kSizes[] = {{1, 1},    {3, 2},    {5, 7},    {12, 5},   {12, 12}, {13, 9},   {16, 40},
                       {17, 33},  {28, 6},   {30, 31},  {64, 64},  {67, 45}, {20, 160}, {160, 37},
                       {251, 70}, {130, 97}, {97, 131}, {200, 64}, {24, 520}};

std::vector<int64_t> halfLengths(const Size& size) {
    const int64_t shorter = std::min(size.width, size.height);
    const int64_t longer = std::max(size.width, size.height);
    return {0, 1, 2, 3, 4, 7, shorter - 1, shorter, longer - 1, longer, longer + 5};
}

// Every path gives the bits of the two passes as the SSE2 path runs them,
// into a separate plane and over its source, and leaves the scratch plane's
// neighbours alone.
TEST(SeparableBoxMeanTest, EqualsRowsThenColumnsToTheBitOnEveryPath) {
    std::mt19937 random(41);
    for (const Size& size : kSizes) {
        const int64_t samples = size.width * size.height;
        const std::vector<float> src = randomPlane(samples, random);
        for (int64_t n : halfLengths(size)) {
            if (n < 0) continue;
            const SimdLevel saved = setActiveSimdLevel(SimdLevel::sse2);
            const std::vector<float> want = rowsThenColumns(src, size.width, size.height, n);
            setActiveSimdLevel(saved);
            forEachSimdPath(
                [&] {
                    SCOPED_TRACE(::testing::Message()
                                 << size.width << "x" << size.height << " n " << n);
                    std::vector<float> scratch(samples + 2, kGuard);
                    std::vector<float> out(samples, 0.0f);
                    separableBoxMean(src.data(), out.data(), scratch.data() + 1, size.width,
                                     size.height, n);
                    ASSERT_TRUE(sameBits(want, out.data(), samples));
                    EXPECT_EQ(scratch.front(), kGuard);
                    EXPECT_EQ(scratch.back(), kGuard);

                    std::vector<float> inPlace = src;
                    separableBoxMean(inPlace.data(), inPlace.data(), scratch.data() + 1, size.width,
                                     size.height, n);
                    ASSERT_TRUE(sameBits(want, inPlace.data(), samples)) << "in place";
                },
                SimdLevel::scalar);
        }
    }
}

// The column band kernel against its reference, bands of rows scattered in
// memory and columns ending on every multiple of 4.
TEST(SeparableBoxMeanTest, ColumnBandMatchesReferenceToTheBit) {
    std::mt19937 random(42);
    const int64_t stride = 61, rows = 9;
    const std::vector<float> plane = randomPlane(stride * 2 * rows, random);
    for (int64_t columns = 0; columns <= 60; columns += 4) {
        const float* entering[rows];
        const float* leaving[rows];
        for (int64_t i = 0; i < rows; ++i) {
            entering[i] = plane.data() + (2 * i + 1) * stride;
            leaving[i] = plane.data() + ((5 * i) % (2 * rows)) * stride;
        }
        std::vector<float> wantSums = randomPlane(stride, random);
        std::vector<float> want(rows * stride, kGuard);
        float* wantRows[rows];
        for (int64_t i = 0; i < rows; ++i) wantRows[i] = want.data() + i * stride;
        const std::vector<float> startSums = wantSums;
        scalar::boxSumColumnBand(entering, leaving, wantRows, rows, wantSums.data(), columns,
                                 1.0f / 9);
        forEachSimdPath([&] {
            SCOPED_TRACE(::testing::Message() << columns << " columns");
            std::vector<float> sums = startSums;
            std::vector<float> got(rows * stride, kGuard);
            float* gotRows[rows];
            for (int64_t i = 0; i < rows; ++i) gotRows[i] = got.data() + (rows - 1 - i) * stride;
            boxSumColumnBand(entering, leaving, gotRows, rows, sums.data(), columns, 1.0f / 9);
            for (int64_t i = 0; i < rows; ++i) {
                ASSERT_EQ(0, std::memcmp(gotRows[i], wantRows[i], stride * sizeof(float))) << i;
            }
            ASSERT_TRUE(sameBits(wantSums, sums.data(), stride));
        });
    }
}

}  // namespace
}  // namespace lumora
