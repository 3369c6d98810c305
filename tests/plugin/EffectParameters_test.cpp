#include "plugin/EffectParameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "engine/FilterSettings.h"
#include "plugin/LMFilter.h"

namespace lumora {
namespace {

TEST(EffectParametersTest, MakesTemporalSettingsFromTheParameters) {
    struct Case {
        EffectParameterValues values;
        int32_t radius;
        float factor;
        uint8_t interlaced;
        int32_t adaptive;
    };
    const Case cases[] = {
        {{0, 1, 0.0, 0}, 1, 1.0f, 0, 0},    {{1, 2, 12.7, 1}, 2, 1.12f, 1, 5},
        {{2, 5, -3.9, 0}, 5, 0.97f, 1, 0},  {{0, 9, 25.00001, 0}, 5, 1.25f, 0, 0},
        {{0, -4, 150.0, 7}, 0, 2.5f, 0, 5},
    };
    for (const Case& c : cases) {
        const TemporalSettings temporal = makeTemporalSettings(c.values);
        EXPECT_EQ(temporal.temporalRadius, c.radius);
        EXPECT_FLOAT_EQ(temporal.thresholdFactor, c.factor) << c.values.temporalThreshold;
        EXPECT_EQ(temporal.interlaced, c.interlaced);
        EXPECT_EQ(temporal.adaptiveMode, c.adaptive);
    }
}

TEST(EffectParametersTest, DefaultBlockPassesFramesThrough) {
    std::vector<uint8_t> block(kPrivateDataSize, 0xEE);
    fillDefaultPrivateData(block.data());
    int32_t formatWord = 0;
    std::memcpy(&formatWord, block.data(), 4);
    EXPECT_EQ(formatWord, 1);
    FilterSettings settings;
    std::memcpy(&settings, block.data() + 4, sizeof settings);
    EXPECT_EQ(settings, defaultFilterSettings[1]);
    for (size_t i = 92; i < block.size(); ++i) ASSERT_EQ(block[i], 0) << "offset " << i;
}

TEST(EffectParametersTest, NeededRangeWidensByTheClampedRadius) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        int32_t radius, first, last, from, to;
    };
    const Case cases[] = {
        {2, 3, 7, 1, 9},
        {5, 0, 0, 0, 5},
        {0, 4, 4, 4, 4},
        {9, 10, 10, 5, 15},
        {-3, 10, 12, 10, 12},
        {2, 7, 3, 5, 9},
        {5, kMax - 2, kMax, kMax - 7, kMax},
    };
    for (const Case& c : cases) {
        const int32_t output[2] = {c.first, c.last};
        int32_t input[2] = {0, 0};
        neededInputRange(c.radius, output, input);
        EXPECT_EQ(input[0], c.from) << c.radius << " " << c.first << " " << c.last;
        EXPECT_EQ(input[1], c.to) << c.radius << " " << c.first << " " << c.last;
    }
}

}  // namespace
}  // namespace lumora
