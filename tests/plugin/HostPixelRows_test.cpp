#include "plugin/HostPixelRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace lumora {
namespace {

TEST(HostPixelRowsTest, ConvertsFixedPointToTheWorkingRangeAndBack) {
    struct Case {
        int16_t fixed;
        float working;
    };
    const Case cases[] = {{16384, 255.0f}, {8192, 127.5f}, {0, 0.0f}, {-16384, -255.0f}};
    const int32_t positions[3] = {0, 1, 2};
    for (const Case& c : cases) {
        const int16_t pixel[4] = {c.fixed, c.fixed, c.fixed, 77};
        float r = 0, g = 0, b = 0;
        readPixelRow214(pixel, 1, positions, &r, &g, &b);
        EXPECT_EQ(r, c.working);
        EXPECT_EQ(fixed214FromWorking(c.working), c.fixed);
    }
}

// Every 16-bit value survives a read and a write unchanged.
TEST(HostPixelRowsTest, RoundTripsEveryFixedPointValue) {
    std::vector<int16_t> pixels;
    for (int32_t v = -32768; v <= 32767; ++v) {
        pixels.insert(pixels.end(), {int16_t(v), int16_t(-v - 1), int16_t(v / 2), 1234});
    }
    const int64_t width = int64_t(pixels.size() / 4);
    const int32_t positions[3] = {2, 0, 1};
    std::vector<float> r(width), g(width), b(width);
    readPixelRow214(pixels.data(), width, positions, r.data(), g.data(), b.data());
    std::vector<int16_t> written(pixels.size(), 1234);
    writePixelRow214(r.data(), g.data(), b.data(), width, positions, written.data());
    EXPECT_EQ(written, pixels);
}

TEST(HostPixelRowsTest, SaturatesInsteadOfWrapping) {
    struct Case {
        float working;
        int16_t fixed;
    };
    const Case cases[] = {
        {600.0f, 32767},
        {-600.0f, -32768},
        {510.0f, 32767},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-0.01f, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(fixed214FromWorking(c.working), c.fixed) << c.working;
}

TEST(HostPixelRowsTest, PlacesComponentsByPositionAndKeepsTheFourth) {
    const int32_t bgra[3] = {2, 1, 0};
    const uint8_t r[2] = {10, 11}, g[2] = {20, 21}, b[2] = {30, 31};
    uint8_t pixels[8] = {9, 9, 9, 200, 9, 9, 9, 201};
    writePixelRow8(r, g, b, 2, bgra, pixels);
    const uint8_t expected[8] = {30, 20, 10, 200, 31, 21, 11, 201};
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 8),
              std::vector<uint8_t>(expected, expected + 8));
    uint8_t back[3][2];
    readPixelRow8(pixels, 2, bgra, back[0], back[1], back[2]);
    EXPECT_EQ(back[0][1], 11);
    EXPECT_EQ(back[2][0], 30);
}

}  // namespace
}  // namespace lumora
