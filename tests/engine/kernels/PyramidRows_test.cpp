#include "engine/kernels/PyramidRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/SimdPaths.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/spatial/PyramidLayout.h"

namespace lumora {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Random samples with, where asked, zeros of both signs, infinities and
// subnormals in every seventh one.
std::vector<float> randomSamples(int64_t n, bool specials, std::mt19937& random) {
    constexpr float kSpecials[] = {0.0f, -0.0f, kInf, -kInf, 1e-40f, -3e38f};
    std::uniform_real_distribution<float> uniform(-50.0f, 300.0f);
    std::vector<float> x(size_t(std::max<int64_t>(n, 1)));
    for (float& v : x) v = uniform(random);
    if (specials) {
        for (int64_t i = 0; i < n; i += 7) x[size_t(i)] = kSpecials[random() % 6];
    }
    return x;
}

// Equal bits, any NaN standing for any other (which of two NaN operands an
// operation passes on is the compiler's choice of operand order).
::testing::AssertionResult sameBits(const float* got, const float* want, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const bool bothNaN = std::isnan(got[i]) && std::isnan(want[i]);
        if (!bothNaN && std::memcmp(got + i, want + i, sizeof(float)) != 0) {
            return ::testing::AssertionFailure()
                   << "sample " << i << ": " << got[i] << " instead of " << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// The expansion as the 4-column strips make it: strips, the last one
// overlapping the one before where the width is not a multiple of 4, then
// the odd column and the odd row.
std::vector<float> expandedInStrips(const std::vector<float>& source, int64_t width, int64_t height,
                                    uint8_t oddWidth, uint8_t oddHeight) {
    const int64_t dstWidth = 2 * width + oddWidth;
    std::vector<float> out(size_t(dstWidth * (2 * height + oddHeight)));
    for (int64_t x = 0;; x += 4) {
        const int64_t strip = std::min(x, width - 4);
        expandStrip2x(source.data() + strip, out.data() + 2 * strip, width, height, dstWidth,
                      strip == 0, strip + 4 == width);
        if (strip + 4 == width) break;
    }
    for (int64_t r = 0; r < 2 * height && oddWidth; ++r) {
        out[size_t(r * dstWidth + 2 * width)] = out[size_t(r * dstWidth + 2 * width - 1)];
    }
    if (oddHeight) {
        std::copy_n(out.begin() + 2 * height * dstWidth - dstWidth, dstWidth,
                    out.begin() + 2 * height * dstWidth);
    }
    return out;
}

TEST(PyramidRowsTest, RowByRowExpansionGivesTheBitsOfTheStrips) {
    forEachSimdPath([] {
        std::mt19937 random(3);
        for (int64_t width : {4, 5, 7, 8, 9, 16, 17, 23, 64, 101}) {
            for (int64_t height : {1, 2, 3, 8, 13}) {
                for (int odd = 0; odd < 4; ++odd) {
                    const uint8_t oddWidth = odd & 1, oddHeight = odd >> 1;
                    const bool specials = (width + height) % 2 == 0;
                    SCOPED_TRACE(::testing::Message() << width << " x " << height << " odd " << odd
                                                      << (specials ? " specials" : ""));
                    const std::vector<float> source =
                        randomSamples(width * height, specials, random);
                    const std::vector<float> want =
                        expandedInStrips(source, width, height, oddWidth, oddHeight);
                    std::vector<float> got(want.size());
                    expandLevel2x(source.data(), got.data(), width, height, oddWidth, oddHeight);
                    ASSERT_TRUE(sameBits(got.data(), want.data(), int64_t(want.size())));
                }
            }
        }
    });
}

TEST(PyramidRowsTest, VectorRowsGiveTheBitsOfTheScalarOnes) {
    forEachSimdPath([] {
        std::mt19937 random(4);
        for (int64_t n = 1; n < 45; ++n) {
            for (bool specials : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "n " << n << (specials ? " specials" : ""));
                const std::vector<float> a = randomSamples(2 * n, specials, random);
                const std::vector<float> b = randomSamples(2 * n, specials, random);
                std::vector<float> got(2 * size_t(n)), want(2 * size_t(n));
                expandRow2x(a.data(), n, got.data());
                scalar::expandRow2x(a.data(), n, want.data());
                ASSERT_TRUE(sameBits(got.data(), want.data(), 2 * n));
                blendRows(a.data(), b.data(), 0.75f, 0.25f, got.data(), 2 * n);
                scalar::blendRows(a.data(), b.data(), 0.75f, 0.25f, want.data(), 2 * n);
                ASSERT_TRUE(sameBits(got.data(), want.data(), 2 * n));
                for (int64_t first : {int64_t(0), n / 3}) {
                    const int64_t count = std::min<int64_t>(n - first, 5 + n / 2);
                    addWindowRow(a.data(), b.data(), first, count, got.data(), n);
                    scalar::addWindowRow(a.data(), b.data(), first, count, want.data(), n);
                    ASSERT_TRUE(sameBits(got.data(), want.data(), n));
                }
            }
        }
    });
}

// A plane plus a window that is zero outside gives +0 where the plane
// holds -0 outside the window, and keeps -0 + -0 inside.
TEST(PyramidRowsTest, WindowSumSignsZerosAsAPlaneSumDoes) {
    forEachSimdPath([] {
        std::vector<float> a(37, -0.0f), w(20, -0.0f), d(37, 1.0f);
        addWindowRow(a.data(), w.data(), 9, 20, d.data(), 37);
        for (int64_t c = 0; c < 37; ++c) {
            EXPECT_EQ(std::signbit(d[c]), c >= 9 && c < 29) << c;
            EXPECT_EQ(d[c], 0.0f) << c;
        }
    });
}

}  // namespace
}  // namespace lumora
