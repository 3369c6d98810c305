#include "engine/spatial/PyramidLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/PyramidReference.h"

namespace lumora {
namespace {

std::vector<float> randomPlane(int64_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-50.0f, 300.0f);
    std::vector<float> plane(static_cast<size_t>(n));
    for (float& v : plane) v = uniform(random);
    return plane;
}

TEST(PyramidLayoutTest, OddSizeHalvesDownwardWithPackedOffsetsOnMultiplesOf4) {
    const PyramidLayout layout = computePyramidLayout(127, 93);
    const int64_t widths[] = {127, 63, 31, 15, 7};
    const int64_t heights[] = {93, 46, 23, 11, 5};
    const int64_t offsets[] = {0, 11812, 14712, 15428, 15596};
    for (int i = 0; i < PyramidLayout::kLevels; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(layout.widths[i], widths[i]);
        EXPECT_EQ(layout.heights[i], heights[i]);
        EXPECT_EQ(layout.oddWidth[i], widths[i] % 2);
        EXPECT_EQ(layout.oddHeight[i], heights[i] % 2);
        EXPECT_EQ(layout.areas[i], widths[i] * heights[i]);
        EXPECT_EQ(layout.offsets[i], offsets[i]);
    }
    EXPECT_EQ(layout.packedSize(5), 15596 + 35);
}

TEST(PyramidLayoutTest, TwiceThePlaneHoldsAllLevelsFrom24Samples) {
    for (int64_t w = 1; w <= 64; ++w) {
        for (int64_t h = 1; h <= 64; ++h) {
            if (w * h < 24) continue;
            EXPECT_LE(computePyramidLayout(w, h).packedSize(5), 2 * w * h) << w << " x " << h;
        }
    }
}

struct WindowCase {
    int64_t paddedWidth, paddedHeight;
    TileCoreRect core;
    int level;
    LevelWindow expected;
};

TEST(PyramidLayoutTest, LevelWindowIsScaledCorePlus4ClippedToTheLevel) {
    const WindowCase cases[] = {
        // Interior tile of a 160 x 160 padded rectangle.
        {160, 160, {32, 32, 96, 96}, 0, {28, 28, 104, 104}},
        {160, 160, {32, 32, 96, 96}, 1, {12, 12, 56, 56}},
        {160, 160, {32, 32, 96, 96}, 2, {4, 4, 32, 32}},
        {160, 160, {32, 32, 96, 96}, 3, {0, 0, 20, 20}},
        // A core touching the top-left border starts at 0 on every level.
        {128, 112, {0, 0, 96, 96}, 1, {0, 0, 52, 52}},
        {128, 112, {0, 0, 96, 96}, 3, {0, 0, 16, 14}},
        // The 1-pixel right-edge leaf of a 97-pixel-wide frame (40-pixel
        // margin on the left only) and a 5-row bottom leaf (389 rows).
        {41, 45, {40, 40, 1, 5}, 0, {36, 36, 5, 9}},
        {41, 45, {40, 40, 1, 5}, 2, {6, 6, 4, 5}},
        {41, 45, {40, 40, 1, 5}, 3, {1, 1, 4, 4}},
        // Tiny planes: one sample at the coarsest level.
        {8, 8, {0, 0, 8, 8}, 3, {0, 0, 1, 1}},
    };
    for (const WindowCase& c : cases) {
        const PyramidLayout layout = computePyramidLayout(c.paddedWidth, c.paddedHeight);
        const LevelWindow w = levelWindow(layout, c.core, c.level);
        SCOPED_TRACE(testing::Message()
                     << c.paddedWidth << " x " << c.paddedHeight << " level " << c.level);
        EXPECT_EQ(w.firstRow, c.expected.firstRow);
        EXPECT_EQ(w.firstColumn, c.expected.firstColumn);
        EXPECT_EQ(w.columns, c.expected.columns);
        EXPECT_EQ(w.rows, c.expected.rows);
    }
}

TEST(PyramidLayoutTest, LevelWindowsOfEdgeTilesStayInsideTheirLevels) {
    for (int64_t size = 1; size <= 200; ++size) {
        const PyramidLayout layout = computePyramidLayout(size, size);
        for (int64_t coreSize = 1; coreSize <= std::min<int64_t>(size, 8); ++coreSize) {
            const TileCoreRect core{size - coreSize, size - coreSize, coreSize, coreSize};
            for (int level = 0; level < 4; ++level) {
                const LevelWindow w = levelWindow(layout, core, level);
                const int64_t levelSize = layout.widths[level];
                EXPECT_EQ(w.columns > 0, levelSize > 0);
                EXPECT_GE(w.firstColumn, 0);
                EXPECT_LE(w.firstColumn + w.columns, levelSize);
            }
        }
    }
}

TEST(PyramidLayoutTest, DecimationAveragesBlocksAndDropsOddRests) {
    const int64_t sizes[][2] = {{7, 5}, {1, 9}, {2, 2}, {33, 17}, {160, 160}};
    for (const auto& s : sizes) {
        const int64_t w = s[0], h = s[1];
        const std::vector<float> in = randomPlane(w * h, uint32_t(w * 100 + h));
        std::vector<float> out(size_t((w / 2) * (h / 2)));
        decimateRows2x2(in.data(), out.data(), w, h);
        const reference::Plane expected =
            reference::decimate(reference::Plane(in.begin(), in.end()), w, h);
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_NEAR(out[i], expected[i], 1e-4) << w << " x " << h << " at " << i;
        }
    }
}

TEST(PyramidLayoutTest, ExpansionFollowsTheThreeQuarterWeightsOnEverySize) {
    // Widths below, at and above the 4-column strips, every strip remainder.
    for (int64_t w = 1; w <= 13; ++w) {
        for (int64_t h = 1; h <= 5; ++h) {
            for (int odd = 0; odd < 4; ++odd) {
                const bool oddWidth = odd & 1, oddHeight = odd & 2;
                const std::vector<float> in = randomPlane(w * h, uint32_t(w * 10 + h));
                const int64_t ow = 2 * w + oddWidth, oh = 2 * h + oddHeight;
                std::vector<float> out(size_t(ow * oh));  // exact size: ASan sees overruns
                expandLevel2x(in.data(), out.data(), w, h, oddWidth, oddHeight);
                const reference::Plane expected = reference::expand(
                    reference::Plane(in.begin(), in.end()), w, h, oddWidth, oddHeight);
                for (size_t i = 0; i < out.size(); ++i) {
                    ASSERT_NEAR(out[i], expected[i], 1e-4)
                        << w << " x " << h << " odd " << odd << " at " << i;
                }
            }
        }
    }
}

TEST(PyramidLayoutTest, ExpansionKeepsAConstantAndAnEmptySourceGivesZeros) {
    std::vector<float> in(12, 7.5f);
    std::vector<float> out(7 * 9);
    expandLevel2x(in.data(), out.data(), 3, 4, 1, 1);
    for (float v : out) EXPECT_EQ(v, 7.5f);
    std::vector<float> single(1, -3.0f);
    expandLevel2x(nullptr, single.data(), 0, 0, 1, 1);
    EXPECT_EQ(single[0], 0.0f);
}

TEST(PyramidLayoutTest, CopyPlaneRectPacksFloatAndByteWindows) {
    std::vector<float> floats(6 * 5);
    std::vector<uint8_t> bytes(6 * 5);
    for (size_t i = 0; i < floats.size(); ++i) {
        floats[i] = float(i);
        bytes[i] = uint8_t(i);
    }
    const LevelWindow window{1, 2, 3, 2};  // rows 1..2, columns 2..4
    std::vector<float> packedFloats(6);
    std::vector<uint8_t> packedBytes(6);
    copyPlaneRect(floats.data(), 6, window, packedFloats.data(), sizeof(float));
    copyPlaneRect(bytes.data(), 6, window, packedBytes.data(), 1);
    const std::vector<float> expected = {8, 9, 10, 14, 15, 16};
    EXPECT_EQ(packedFloats, expected);
    EXPECT_EQ(packedBytes, std::vector<uint8_t>(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace lumora
