#include "plugin/TemporalThreshold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumora {
namespace {

TEST(TemporalThresholdTest, FactorTruncatesTheThresholdToAWholeNumber) {
    const std::pair<double, float> cases[] = {
        {25.0, 1.25f}, {12.7, 1.12f}, {-3.9, 0.97f}, {0.0, 1.0f}, {150.0, 2.5f}, {-100.0, 0.0f},
    };
    for (const auto& [threshold, factor] : cases) {
        EXPECT_FLOAT_EQ(temporalThresholdFactor(threshold), factor) << threshold;
    }
}

TEST(TemporalThresholdTest, ValuesOutsideTheRangeAreClampedAndNanGivesTheDefault) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, float> cases[] = {
        {150.5, 2.5f}, {1e9, 2.5f},  {inf, 2.5f},          {-100.5, 0.0f},
        {-1e9, 0.0f},  {-inf, 0.0f}, {std::nan(""), 1.0f},
    };
    for (const auto& [threshold, factor] : cases) {
        EXPECT_FLOAT_EQ(temporalThresholdFactor(threshold), factor) << threshold;
        const double nudged = nudgedTemporalThreshold(threshold);
        EXPECT_GE(nudged, kTemporalThresholdMinimum) << threshold;
        EXPECT_LE(nudged, kTemporalThresholdMaximum) << threshold;
        EXPECT_FLOAT_EQ(temporalThresholdFactor(nudged), factor) << threshold;
    }
}

TEST(TemporalThresholdTest, NudgeNeverChangesTheFactorAndStaysInRange) {
    for (double threshold : {-100.0, -3.0, -0.5, 0.0, 12.7, 25.0, 149.99999, 150.0}) {
        const double nudged = nudgedTemporalThreshold(threshold);
        EXPECT_NE(nudged, threshold);
        EXPECT_GE(nudged, kTemporalThresholdMinimum) << threshold;
        EXPECT_LE(nudged, kTemporalThresholdMaximum) << threshold;
        EXPECT_EQ(temporalThresholdFactor(nudged), temporalThresholdFactor(threshold)) << threshold;
    }
    EXPECT_DOUBLE_EQ(nudgedTemporalThreshold(25.0), 25.00001);
    EXPECT_DOUBLE_EQ(nudgedTemporalThreshold(150.0), 149.99999);
    EXPECT_DOUBLE_EQ(nudgedTemporalThreshold(-3.0), -2.99999);
}

}  // namespace
}  // namespace lumora
