#include "host/FixedPointPixelRows.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "engine/SimdPaths.h"

namespace lumora {
namespace {

const int32_t kMaxvals[] = {1, 2, 255, 1023, 4095, 16383, 16384, 16385, 32767, 32768, 65535};

std::vector<uint16_t> withEnds(std::vector<uint16_t> samples) {
    const uint16_t ends[] = {0, 1, 16383, 16384, 16385, 32767, 32768, 65534, 65535};
    for (size_t i = 0; i < samples.size() && i < 3 * std::size(ends); ++i) {
        samples[i] = ends[i % std::size(ends)];
    }
    return samples;
}

// Every path gives the references' samples for rows shorter than a step,
// ends of every length after whole steps, every kind of component order and
// one that names a position twice; samples around the row stay untouched.
TEST(FixedPointPixelRowsTest, EveryPathGivesTheReferenceSamples) {
    const std::array<int32_t, 4> orders[] = {
        {0, 1, 2, 3}, {2, 1, 0, 3}, {3, 0, 1, 2}, {1, 3, 2, 0}, {0, 0, 1, 2}};
    const int64_t widths[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 17, 301};
    std::mt19937 random(7);
    forEachSimdPath([&] {
        for (const auto& order : orders) {
            const int32_t positions[4] = {order[0], order[1], order[2], order[3]};
            for (int32_t maxval : kMaxvals) {
                for (int64_t width : widths) {
                    SCOPED_TRACE(::testing::Message()
                                 << "width " << width << " maxval " << maxval << " order "
                                 << order[0] << order[1] << order[2] << order[3]);
                    // A guard sample on each side of every row.
                    std::vector<uint16_t> rgb(size_t(3 * width + 2));
                    std::vector<int16_t> pixels(size_t(4 * width + 2));
                    for (uint16_t& s : rgb) s = uint16_t(random());
                    for (int16_t& s : pixels) s = int16_t(random());
                    rgb = withEnds(rgb);
                    std::vector<int16_t> want = pixels, got = pixels;
                    scalar::fixed214PixelsFromRgb16(rgb.data() + 1, width, maxval, positions,
                                                    want.data() + 1);
                    fixed214PixelsFromRgb16(rgb.data() + 1, width, maxval, positions,
                                            got.data() + 1);
                    EXPECT_EQ(got, want) << "to host pixels";

                    std::vector<uint16_t> wantRgb = rgb, gotRgb = rgb;
                    scalar::rgb16FromFixed214Pixels(pixels.data() + 1, width, positions, maxval,
                                                    wantRgb.data() + 1);
                    rgb16FromFixed214Pixels(pixels.data() + 1, width, positions, maxval,
                                            gotRgb.data() + 1);
                    EXPECT_EQ(gotRgb, wantRgb) << "to triplets";
                }
            }
        }
    });
}

// Every sample value, each maxval: the vector division and the shift back
// agree with the references everywhere, not just on random samples.
TEST(FixedPointPixelRowsTest, EveryPathAgreesOnEverySampleValue) {
    const int32_t positions[4] = {2, 1, 0, 3};
    const int64_t width = 65536 / 3 + 1;
    std::vector<uint16_t> rgb(size_t(3 * width));
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint16_t(i);
    std::vector<int16_t> pixels(size_t(4 * width));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = int16_t(uint16_t(i * 3 / 4));
    forEachSimdPath([&] {
        for (int32_t maxval : kMaxvals) {
            SCOPED_TRACE(::testing::Message() << "maxval " << maxval);
            std::vector<int16_t> want(pixels.size()), got(pixels.size());
            scalar::fixed214PixelsFromRgb16(rgb.data(), width, maxval, positions, want.data());
            fixed214PixelsFromRgb16(rgb.data(), width, maxval, positions, got.data());
            EXPECT_EQ(got, want);
            std::vector<uint16_t> wantRgb(rgb.size()), gotRgb(rgb.size());
            scalar::rgb16FromFixed214Pixels(pixels.data(), width, positions, maxval,
                                            wantRgb.data());
            rgb16FromFixed214Pixels(pixels.data(), width, positions, maxval, gotRgb.data());
            EXPECT_EQ(gotRgb, wantRgb);
        }
    });
}

// The references round to nearest between the full scales and clip 2.14
// values outside 0..1.
TEST(FixedPointPixelRowsTest, ReferencesRoundBetweenTheFullScales) {
    const int32_t positions[4] = {0, 1, 2, 3};
    const uint16_t rgb[6] = {0, 1, 32767, 32768, 65534, 65535};
    int16_t pixels[8] = {};
    scalar::fixed214PixelsFromRgb16(rgb, 2, 65535, positions, pixels);
    const int16_t wantPixels[8] = {0, 0, 8192, 16384, 8192, 16384, 16384, 16384};
    EXPECT_EQ(std::vector<int16_t>(pixels, pixels + 8),
              std::vector<int16_t>(wantPixels, wantPixels + 8));

    const int16_t fixed[8] = {-32768, -1, 8192, 0, 16384, 16385, 32767, 0};
    uint16_t back[6] = {};
    scalar::rgb16FromFixed214Pixels(fixed, 2, positions, 65535, back);
    const uint16_t wantBack[6] = {0, 0, 32768, 65535, 65535, 65535};
    EXPECT_EQ(std::vector<uint16_t>(back, back + 6), std::vector<uint16_t>(wantBack, wantBack + 6));
}

}  // namespace
}  // namespace lumora
