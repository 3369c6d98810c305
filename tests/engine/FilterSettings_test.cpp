#include "engine/FilterSettings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace lumora {
namespace {

std::array<uint8_t, 88> bytesOf(const FilterSettings& s) {
    std::array<uint8_t, 88> bytes;
    std::memcpy(bytes.data(), &s, sizeof s);
    return bytes;
}

float floatAt(const std::array<uint8_t, 88>& bytes, size_t offset) {
    float v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

TEST(FilterSettingsTest, DefaultRowsHoldTheStoredLayout) {
    struct RowCase {
        int model;
        float colourReduction;
    };
    for (const RowCase c : {RowCase{0, 0.6f}, RowCase{1, 1.0f}, RowCase{2, 1.0f}}) {
        const auto bytes = bytesOf(defaultFilterSettings[c.model]);
        for (size_t offset = 0; offset < 44; offset += 4)
            EXPECT_EQ(floatAt(bytes, offset), 1.0f) << "model " << c.model << " @" << offset;
        EXPECT_EQ(floatAt(bytes, 44), 0.6f) << c.model;
        EXPECT_EQ(floatAt(bytes, 48), c.colourReduction) << c.model;
        EXPECT_EQ(floatAt(bytes, 52), c.colourReduction) << c.model;
        EXPECT_EQ(floatAt(bytes, 56), 1.0f) << c.model;  // sharpening scale
        EXPECT_EQ(floatAt(bytes, 60), 1.0f) << c.model;
        for (size_t offset = 64; offset < 76; offset += 4) EXPECT_EQ(floatAt(bytes, offset), 0.0f);
        const uint8_t flags[12] = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0};  // offsets 76..87
        for (size_t i = 0; i < 12; ++i)
            EXPECT_EQ(bytes[76 + i], flags[i]) << "model " << c.model << " @" << 76 + i;
    }
    // Little-endian IEEE single: 1.0 is 00 00 80 3F.
    const auto bytes = bytesOf(defaultFilterSettings[0]);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[2], 0x80);
    EXPECT_EQ(bytes[3], 0x3F);
}

TEST(FilterSettingsTest, LumaRowsShareValuesAndDifferFromRgbOnlyInColourReduction) {
    EXPECT_EQ(defaultFilterSettings[1], defaultFilterSettings[2]);
    FilterSettings rgb = defaultFilterSettings[0];
    EXPECT_NE(rgb, defaultFilterSettings[1]);
    rgb.channelReductionAmounts[1] = 1.0f;
    rgb.channelReductionAmounts[2] = 1.0f;
    EXPECT_EQ(rgb, defaultFilterSettings[1]);
}

TEST(FilterSettingsTest, ComparisonSeesEveryByte) {
    const FilterSettings base = defaultFilterSettings[1];
    FilterSettings copy = base;
    EXPECT_EQ(copy, base);
    // The very-low band fields matter bytewise even while only three bands are filtered.
    ASSERT_EQ(base.veryLowFrequency, 0);
    copy.noiseLevels[3] = 1.5f;
    EXPECT_NE(copy, base);
    copy = base;
    copy.reserved[2] = 1;
    EXPECT_NE(copy, base);
    // Bytewise, not by value: -0 and +0 differ.
    FilterSettings zero = base, negativeZero = base;
    zero.sharpeningAmounts[1] = 0.0f;
    negativeZero.sharpeningAmounts[1] = -0.0f;
    EXPECT_NE(zero, negativeZero);
}

TEST(FilterSettingsTest, NewRecordIsAllZero) {
    const auto bytes = bytesOf(FilterSettings{});
    for (uint8_t b : bytes) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace lumora
