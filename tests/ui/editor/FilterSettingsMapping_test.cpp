/*
 * Checks the arithmetic between stored filter settings and the percentages shown to the user, and
 * the rule that decides whether settings fit the standard mode. No window is opened; the functions
 * are called directly on settings values. The fit tests start from a model's defaults and apply
 * one small edit to a fresh copy each time, so a failure points to a single edit. The last test
 * joins the parts: settings that do not fit are simplified, and the result has to pass the same
 * fit check.
 */
#include "ui/editor/FilterSettingsMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace lumora {
namespace {

// Levels and amounts use different zero points. A level is a change from 1, so 2.5 reads as 150
// and 0.6 as -40; an amount is a plain fraction, so 0.6 reads as 60.
TEST(FilterSettingsMapping, PercentConversionsBothWays) {
    struct Case {
        float level;
        int levelPercent;
    };
    for (const Case& c : {Case{1.0f, 0}, Case{0.0f, -100}, Case{2.5f, 150}, Case{1.25f, 25},
                          Case{0.6f, -40}, Case{3.0f, 200}}) {
        // The result has to be rounded, not truncated: 0.6f lies slightly above 0.6, so (0.6f - 1)
        // * 100 is about -39.999998, which truncation would turn into -39.
        EXPECT_EQ(levelToPercent(c.level), c.levelPercent) << c.level;
    }
    EXPECT_EQ(amountToPercent(0.6f), 60);
    EXPECT_EQ(amountToPercent(0.63f), 63);
    EXPECT_EQ(amountToPercent(0.005f), 1);  // halves round up
    EXPECT_EQ(percentToAmount(60), 0.6f);
    EXPECT_EQ(percentToAmount(100), 1.0f);
    EXPECT_EQ(percentToLevel(0), 1.0f);
    EXPECT_EQ(percentToLevel(150), 2.5f);
    EXPECT_EQ(percentToLevel(-100), 0.0f);
    // Every step the sliders can take survives the round trip.
    for (int p = -100; p <= 250; p += 5) {
        EXPECT_EQ(levelToPercent(percentToLevel(p)), p);
        EXPECT_EQ(amountToPercent(percentToAmount(p)), p);
    }
}

TEST(FilterSettingsMapping, StandardSharpeningIsZeroWhileChannelOneSharpeningIsOff) {
    FilterSettings s = defaultFilterSettings[1];
    EXPECT_EQ(standardSharpeningPercent(s), 0);  // high 1.0, switch off
    // The stored amount was 1.0 all along; the switch alone moves the shown value from 0 to 100.
    s.channelSharpening[0] = 1;
    EXPECT_EQ(standardSharpeningPercent(s), 100);
    s.sharpeningAmounts[0] = 0.35f;
    EXPECT_EQ(standardSharpeningPercent(s), 35);
}

TEST(FilterSettingsMapping, StandardModeFitsOnlyTheModelDefaultsOfHiddenFields) {
    const FilterSettings defaults = defaultFilterSettings[1];
    EXPECT_TRUE(fitsStandardMode(defaults, 1));
    EXPECT_TRUE(fitsStandardMode(defaultFilterSettings[2], 2));
    EXPECT_FALSE(fitsStandardMode(defaultFilterSettings[0], 0));  // RGB never fits
    EXPECT_TRUE(fitsStandardMode(defaults, 7));  // unknown model: the luma defaults

    using Edit = std::function<void(FilterSettings&)>;
    const Edit shownByStandard[] = {
        [](FilterSettings& s) { s.channelReductionAmounts[0] = 0.2f; },
        [](FilterSettings& s) { s.sharpeningAmounts[0] = 1.7f; },
        [](FilterSettings& s) { s.channelSharpening[0] = 1; },
        [](FilterSettings& s) {
            // Both colour amounts change together here and still fit; below, changing index 1
            // alone does not, because the standard mode has one value for the pair.
            s.channelReductionAmounts[1] = s.channelReductionAmounts[2] = 0.3f;
        },
        // Fields no panel shows are not examined.
        [](FilterSettings& s) { s.noiseLevels[3] = 2.0f; },
        [](FilterSettings& s) { s.sharpeningScale = 0.5f; },
        [](FilterSettings& s) { s.secondaryNoiseTest = 0; },
    };
    for (const Edit& edit : shownByStandard) {
        FilterSettings s = defaults;
        edit(s);
        EXPECT_TRUE(fitsStandardMode(s, 1));
    }
    // NaN has to be refused, though a test such as "differs by more than a tolerance" is false for
    // it and would let it pass.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Edit hiddenFromStandard[] = {
        [](FilterSettings& s) { s.noiseLevels[0] = 1.05f; },
        [](FilterSettings& s) { s.noiseLevels[2] = 0.5f; },
        [](FilterSettings& s) { s.reductionAmounts[1] = 0.9f; },
        [](FilterSettings& s) { s.channelNoiseLevels[1] = 1.2f; },
        [](FilterSettings& s) { s.sharpeningAmounts[1] = 0.2f; },
        [](FilterSettings& s) { s.sharpeningAmounts[2] = 0.2f; },
        [](FilterSettings& s) { s.channelReductionAmounts[1] = 0.4f; },
        [](FilterSettings& s) { s.channelSharpening[2] = 1; },
        [](FilterSettings& s) { s.smoothEdges = 1; },
        [](FilterSettings& s) { s.veryLowFrequency = 1; },
        [](FilterSettings& s) { s.highResolution = 0; },
        [](FilterSettings& s) { s.lowQuality = 1; },
        [](FilterSettings& s) { s.aggressiveSharpening = 1; },
        [nan](FilterSettings& s) { s.channelNoiseLevels[0] = nan; },
        [nan](FilterSettings& s) {
            // Both amounts are NaN, yet they do not count as an equal pair, since NaN is unequal
            // even to itself.
            s.channelReductionAmounts[1] = s.channelReductionAmounts[2] = nan;
        },
    };
    int index = 0;
    for (const Edit& edit : hiddenFromStandard) {
        FilterSettings s = defaults;
        edit(s);
        // The edits have no names, so the index tells which one was wrongly accepted.
        EXPECT_FALSE(fitsStandardMode(s, 1)) << "edit " << index;
        ++index;
    }
}

TEST(FilterSettingsMapping, SimplifyingAveragesTheColourAmountsAndResetsHiddenFields) {
    FilterSettings s = defaultFilterSettings[1];
    s.channelReductionAmounts[0] = 0.35f;
    s.channelReductionAmounts[1] = 0.4f;
    s.channelReductionAmounts[2] = 0.8f;
    s.sharpeningAmounts[0] = 1.5f;
    s.channelSharpening[0] = 1;
    s.channelSharpening[1] = 1;
    s.noiseLevels[1] = 2.0f;
    s.reductionAmounts[2] = 0.1f;
    s.sharpeningAmounts[2] = 2.0f;
    s.smoothEdges = 1;
    s.aggressiveSharpening = 1;
    s.noiseLevels[3] = 1.7f;  // not shown anywhere: kept
    EXPECT_FALSE(fitsStandardMode(s, 1));

    const FilterSettings r = simplifiedToStandard(s, 1);
    EXPECT_TRUE(fitsStandardMode(r, 1));
    // The two colour amounts become their mean, (0.4 + 0.8) / 2 = 0.6, written to both channels so
    // that they form an equal pair.
    EXPECT_EQ(r.channelReductionAmounts[1], 0.6f);
    EXPECT_EQ(r.channelReductionAmounts[2], 0.6f);
    EXPECT_EQ(r.channelReductionAmounts[0], 0.35f);
    EXPECT_EQ(r.sharpeningAmounts[0], 1.5f);
    // The first channel's switch and amount survive because the standard sharpening value is made
    // from them; the second channel's switch is hidden and goes back to 0.
    EXPECT_EQ(r.channelSharpening[0], 1);
    EXPECT_EQ(r.channelSharpening[1], 0);
    EXPECT_EQ(r.noiseLevels[1], 1.0f);
    EXPECT_EQ(r.reductionAmounts[2], 1.0f);
    EXPECT_EQ(r.sharpeningAmounts[2], 0.0f);
    EXPECT_EQ(r.smoothEdges, 0);
    EXPECT_EQ(r.aggressiveSharpening, 0);
    EXPECT_EQ(r.noiseLevels[3], 1.7f);
}

}  // namespace
}  // namespace lumora
