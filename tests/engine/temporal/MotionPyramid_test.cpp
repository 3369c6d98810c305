#include "engine/temporal/MotionPyramid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/image/Image.h"

namespace lumora {
namespace {

struct LevelCase {
    int64_t width, height;
    std::vector<std::pair<int64_t, int64_t>> sizes;
};

TEST(MotionLevels, SizesHalveWhileBothSidesReachSixteen) {
    const LevelCase cases[] = {
        {720, 576, {{720, 576}, {360, 288}, {180, 144}, {90, 72}, {45, 36}, {22, 18}}},
        {720, 288, {{720, 288}, {360, 144}, {180, 72}, {90, 36}, {45, 18}}},
        {40, 40, {{40, 40}, {20, 20}}},
        {31, 200, {{31, 200}}},
        {16, 16, {{16, 16}}},
        {1920,
         1080,
         {{1920, 1080}, {960, 540}, {480, 270}, {240, 135}, {120, 67}, {60, 33}, {30, 16}}},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        const MotionLevelGeometry g = computeMotionLevels(c.width, c.height);
        ASSERT_EQ(g.levelCount, static_cast<int64_t>(c.sizes.size()));
        for (int64_t m = 0; m < g.levelCount; ++m) {
            EXPECT_EQ(g.width[m], c.sizes[m].first) << "level " << m;
            EXPECT_EQ(g.height[m], c.sizes[m].second) << "level " << m;
        }
    }
}

TEST(MotionLevels, BlockCountsCoverEachLevel) {
    const MotionLevelGeometry g = computeMotionLevels(720, 576);
    EXPECT_EQ(g.blocksX[0], 45);
    EXPECT_EQ(g.blocksY[0], 36);
    EXPECT_EQ(g.blocksX[4], 3);  // 45 samples: blocks at 0, 16 and 29
    EXPECT_EQ(g.blocksY[5], 2);  // 18 samples
    EXPECT_EQ(g.blockCount(5), 4);
}

TEST(MotionLevels, NeverMoreThanSixteen) {
    const MotionLevelGeometry g = computeMotionLevels(int64_t(1) << 22, int64_t(1) << 22);
    EXPECT_EQ(g.levelCount, kMaxMotionLevels);
    EXPECT_EQ(g.width[15], int64_t(1) << 7);
}

// A pyramid with its own buffers for an image of the given size.
class OwnedPyramid {
public:
    OwnedPyramid(int64_t width, int64_t height) : geometry(computeMotionLevels(width, height)) {
        for (int64_t m = 0; m < geometry.levelCount; ++m) {
            levels[m].init(geometry.width[m], geometry.height[m], kMotionMargin, 1);
            storage_[m].assign(static_cast<size_t>(levels[m].allocationSize), 0);
            levels[m].attach(storage_[m].data());
        }
    }

    MotionLevelGeometry geometry;
    PlaneDescriptor levels[kMaxMotionLevels];

private:
    std::vector<uint8_t> storage_[kMaxMotionLevels];
};

template <class T>
void fillRandom(Image& image, int64_t planeCount, T top, std::mt19937& random) {
    std::uniform_real_distribution<double> any(0.0, double(top));
    for (int64_t p = 0; p < planeCount; ++p) {
        T* samples = static_cast<T*>(image.planes[p]);
        for (int64_t i = 0; i < image.width * image.height; ++i)
            samples[i] = static_cast<T>(any(random));
    }
}

template <class T>
uint8_t expectedLuma(const Image& image, int64_t i) {
    const int second = image.singleBuffer ? 0 : 1, third = image.singleBuffer ? 0 : 2;
    const T a = static_cast<const T*>(image.planes[0])[i];
    const T b = static_cast<const T*>(image.planes[second])[i];
    const T c = static_cast<const T*>(image.planes[third])[i];
    uint8_t out;
    scalar::motionLumaRow(&a, &b, &c, &out, 1);
    return out;
}

uint8_t expectedLumaOf(const Image& image, int64_t i) {
    if (image.sampleType == stUInt16) return expectedLuma<uint16_t>(image, i);
    if (image.sampleType == stFloat) return expectedLuma<float>(image, i);
    return expectedLuma<uint8_t>(image, i);
}

struct PyramidCase {
    SampleType type;
    bool singleBuffer;
};

// Odd sizes on purpose: the last row and column of a level do not reach the
// next one.
TEST(FillMotionPyramid, LumaThenTruncatedMeansWithMirroredMargins) {
    const PyramidCase cases[] = {
        {stUInt8, false}, {stUInt8, true}, {stUInt16, false}, {stFloat, false}};
    std::mt19937 random(21);
    for (const PyramidCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " single " << c.singleBuffer);
        Image image;
        ASSERT_TRUE(image.create(91, 75, c.type, c.singleBuffer, false, true));
        const int64_t planeCount = c.singleBuffer ? 1 : 3;
        if (c.type == stUInt8) fillRandom<uint8_t>(image, planeCount, 255, random);
        if (c.type == stUInt16) fillRandom<uint16_t>(image, planeCount, 65535, random);
        if (c.type == stFloat) fillRandom<float>(image, planeCount, 255.0f, random);

        OwnedPyramid pyramid(91, 75);
        ASSERT_EQ(pyramid.geometry.levelCount, 3);  // 91x75, 45x37, 22x18
        fillMotionPyramid(image, pyramid.levels, pyramid.geometry.levelCount);

        const PlaneDescriptor* levels = pyramid.levels;
        for (int64_t y = 0; y < 75; ++y)
            for (int64_t x = 0; x < 91; ++x)
                ASSERT_EQ(*levels[0].at(x, y), expectedLumaOf(image, y * 91 + x)) << x << ", " << y;
        for (int64_t m = 1; m < 3; ++m) {
            for (int64_t y = 0; y < levels[m].height; ++y)
                for (int64_t x = 0; x < levels[m].width; ++x) {
                    const PlaneDescriptor& f = levels[m - 1];
                    const int sum = *f.at(2 * x, 2 * y) + *f.at(2 * x + 1, 2 * y) +
                                    *f.at(2 * x, 2 * y + 1) + *f.at(2 * x + 1, 2 * y + 1);
                    ASSERT_EQ(*levels[m].at(x, y), sum >> 2) << "level " << m;
                }
        }
        for (int64_t m = 0; m < 3; ++m) {
            const PlaneDescriptor& p = levels[m];
            EXPECT_EQ(*p.at(-8, -8), *p.at(8, 8)) << "level " << m;
            EXPECT_EQ(*p.at(p.width + 7, -1), *p.at(p.width - 9, 1)) << "level " << m;
            EXPECT_EQ(*p.at(-3, p.height + 7), *p.at(3, p.height - 9)) << "level " << m;
        }
    }
}

// The levels as one pass per level would make them: luma of every row, each
// level the mean of the whole level above, then the margins.
void fillLevelByLevel(const Image& image, const PlaneDescriptor* levels, int64_t levelCount) {
    for (int64_t y = 0; y < levels[0].height; ++y) {
        const auto row = [&](int p) {
            return static_cast<const uint8_t*>(image.planes[p]) + y * image.width;
        };
        motionLumaRow(row(0), row(1), row(2), levels[0].row(y), levels[0].width);
    }
    for (int64_t m = 1; m < levelCount; ++m) {
        for (int64_t y = 0; y < levels[m].height; ++y)
            halveMotionRows(levels[m - 1].row(2 * y), levels[m - 1].row(2 * y + 1),
                            levels[m].row(y), levels[m].width);
    }
    for (int64_t m = 0; m < levelCount; ++m) levels[m].mirrorMargins(kMotionMargin);
}

// Bands built in any order (as threads finish them) and then the finish give
// the bytes of a level-by-level build, margins included: no band reads rows
// another band writes. Odd sizes, tall enough for a level the bands do not
// reach (level 6).
TEST(FillMotionPyramid, BandsInAnyOrderThenTheFinishGiveTheWholePyramid) {
    const int64_t width = 1283, height = 1150;
    std::mt19937 random(5);
    Image image;
    ASSERT_TRUE(image.create(width, height, stUInt8, false, false, true));
    fillRandom<uint8_t>(image, 3, 255, random);
    OwnedPyramid expected(width, height), forward(width, height), backward(width, height);
    const int64_t levelCount = expected.geometry.levelCount;
    ASSERT_EQ(levelCount, 7);
    fillLevelByLevel(image, expected.levels, levelCount);
    fillMotionPyramid(image, forward.levels, levelCount);
    for (int64_t band = motionPyramidBandCount(height) - 1; band >= 0; --band)
        fillMotionPyramidBand(image, backward.levels, levelCount, band);
    finishMotionPyramid(backward.levels, levelCount);

    for (const OwnedPyramid* built : {&forward, &backward}) {
        for (int64_t m = 0; m < levelCount; ++m) {
            const PlaneDescriptor &a = expected.levels[m], &b = built->levels[m];
            for (int64_t y = -kMotionMargin; y < a.height + kMotionMargin; ++y)
                ASSERT_EQ(0, std::memcmp(a.at(-kMotionMargin, y), b.at(-kMotionMargin, y),
                                         size_t(a.width + 2 * kMotionMargin)))
                    << "level " << m << " row " << y;
        }
    }
}

}  // namespace
}  // namespace lumora
