#include "host/RgbPixelRows.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "engine/SimdPaths.h"

namespace lumora {
namespace {

// Every path gives the references' bytes for rows shorter than a step, ends
// of every length after whole steps, every kind of component order and one
// that names a position twice; bytes around the row stay untouched.
TEST(RgbPixelRowsTest, EveryPathGivesTheReferenceBytes) {
    const std::array<int32_t, 4> orders[] = {
        {0, 1, 2, 3}, {2, 1, 0, 3}, {3, 0, 1, 2}, {1, 3, 2, 0}, {0, 0, 1, 2}};
    const int64_t widths[] = {0, 1, 7, 8, 9, 10, 11, 17, 18, 301};
    std::mt19937 random(5);
    forEachSimdPath([&] {
        for (const auto& order : orders) {
            const int32_t positions[4] = {order[0], order[1], order[2], order[3]};
            for (int64_t width : widths) {
                SCOPED_TRACE(::testing::Message() << "width " << width << " order " << order[0]
                                                  << order[1] << order[2] << order[3]);
                // A guard byte on each side of every row.
                std::vector<uint8_t> rgb(size_t(3 * width + 2)), pixels(size_t(4 * width + 2));
                for (uint8_t& b : rgb) b = uint8_t(random());
                for (uint8_t& b : pixels) b = uint8_t(random());
                std::vector<uint8_t> want = pixels, got = pixels;
                scalar::hostPixelsFromRgb8(rgb.data() + 1, width, positions, want.data() + 1);
                hostPixelsFromRgb8(rgb.data() + 1, width, positions, got.data() + 1);
                EXPECT_EQ(got, want) << "to host pixels";

                std::vector<uint8_t> wantRgb = rgb, gotRgb = rgb;
                scalar::rgb8FromHostPixels(pixels.data() + 1, width, positions, wantRgb.data() + 1);
                rgb8FromHostPixels(pixels.data() + 1, width, positions, gotRgb.data() + 1);
                EXPECT_EQ(gotRgb, wantRgb) << "to triplets";
            }
        }
    });
}

}  // namespace
}  // namespace lumora
