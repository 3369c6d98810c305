#include "engine/spatial/DerivedFilterTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "engine/FilterEngine.h"
#include "support/SyntheticNoise.h"

namespace lumora {
namespace {

class DerivedFilterTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.setNoiseProfile(&profile);
        engine.setBaseParameters(&baseFilterParameters);
        engine.setFilterSettings(&settings);
    }

    NoiseProfile profile;
    FilterSettings settings = defaultFilterSettings[cmLumaRec601];
    FilterEngine engine;
};

TEST_F(DerivedFilterTablesTest, UnitLevelsGiveTheSquaredFactorEverywhere) {
    engine.buildNoiseTables(1.0f, 2.0f, 0.5f);
    const float expected[3] = {1.0f, 4.0f, 0.25f};
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 4; ++k) {
            for (int j = 0; j <= 256; ++j) {
                ASSERT_EQ(engine.noiseTables[c][k][j], expected[c]) << c << k << j;
            }
        }
    }
}

TEST_F(DerivedFilterTablesTest, EntriesInterpolateBetweenBinsPerBand) {
    profile.levelTables.tables[0][0].level = 1.0f;
    profile.levelTables.tables[0][1].level = 2.0f;
    profile.levelTables.tables[1][8].level = 3.0f;
    profile.levelTables.tables[1][8].bandFactors[2] = 0.5f;
    engine.buildNoiseTables(1.0f, 1.0f, 1.0f);
    EXPECT_EQ(engine.noiseTables[0][0][16], 2.25f);  // 1.5 squared
    EXPECT_EQ(engine.noiseTables[0][0][32], 4.0f);
    EXPECT_EQ(engine.noiseTables[0][0][64], 1.0f);
    EXPECT_FLOAT_EQ(engine.noiseTables[1][2][256], 1.5f * 1.5f);
    EXPECT_FLOAT_EQ(engine.noiseTables[1][2][240], 1.25f * 1.25f);  // halfway 1.0 .. 1.5
    EXPECT_EQ(engine.noiseTables[1][0][240], 4.0f);                 // 2.0 squared
}

// A band's noise times the largest threshold any channel judges it with is
// held at 1024 on the 0..255 scale, whatever level or adaptive factor makes
// it: in the table's units (the band's peak), 1024 / (threshold x peak). The
// largest channel level lies in each channel in turn.
TEST_F(DerivedFilterTablesTest, NoiseBeyondWhatTheFilterJudgesByIsHeldThere) {
    const float noiseLevels[4] = {0.5f, 1.0f, 1.5f, 2.5f};
    std::copy(noiseLevels, noiseLevels + 4, settings.noiseLevels);
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 4; ++k) {
            profile.analysis.planeStats[c][PlaneStatistics::bandPeakWord(k)] =
                float(2 << k) * float(c + 1);
        }
        for (NoiseLevelEntry& entry : profile.levelTables.tables[c]) {
            entry.level = c == 1 ? 1.0f : 1e30f;
            std::fill_n(entry.bandFactors, 4, c == 2 ? 4.0f : 1.0f);
        }
    }
    const auto cap = [&](int c, int k) {
        const float threshold =
            noiseLevels[k] * 2.0f * baseFilterParameters.noiseThresholds[k] + 0.0001f;
        const float peak = profile.analysis.planeStats[c][PlaneStatistics::bandPeakWord(k)];
        return 1024.0f / (threshold * peak);
    };
    for (int largest = 0; largest < 3; ++largest) {
        for (int c = 0; c < 3; ++c) settings.channelNoiseLevels[c] = c == largest ? 2.0f : 0.5f;
        // Plane 1 at level 1: an ordinary factor keeps it, a huge one reaches the cap.
        for (float factor : {3.0f, 1e25f}) {
            engine.buildNoiseTables(1.0f, factor, 1e10f);
            for (int c = 0; c < 3; ++c) {
                for (int k = 0; k < 4; ++k) {
                    const float held = c == 1 && factor == 3.0f ? 3.0f : cap(c, k);
                    for (int j : {0, 100, 256}) {
                        EXPECT_FLOAT_EQ(engine.noiseTables[c][k][j], held * held)
                            << "largest level in channel " << largest << ", plane " << c << " band "
                            << k << " entry " << j << " factor " << factor;
                    }
                }
            }
        }
    }
}

TEST(TemporalWeightTest, FollowsTheRadius) {
    EXPECT_EQ(temporalWeightForRadius(0), 0.0f);
    EXPECT_NEAR(temporalWeightForRadius(1), 0.50332, 1e-5);
    EXPECT_EQ(temporalWeightForRadius(1), std::sqrt(2.2800001f) / 3.0f);
    EXPECT_NEAR(temporalWeightForRadius(5), 0.247, 1e-3);
}

TEST_F(DerivedFilterTablesTest, ParametersCombineBaseAndSettings) {
    settings.noiseLevels[1] = 2.0f;
    settings.channelNoiseLevels[2] = 0.5f;
    settings.reductionAmounts[3] = 0.25f;
    settings.channelSharpening[0] = 1;
    settings.sharpeningScale = 3.0f;
    settings.smoothEdges = 1;
    engine.deriveParameters(0.25f);

    const ChannelFilterParameters& c0 = engine.channelParameters[0];
    const ChannelFilterParameters& c2 = engine.channelParameters[2];
    EXPECT_EQ(c0.noiseThresholds[0], 1.6f);
    EXPECT_EQ(c0.noiseThresholds[1], 2.0f * 1.0f * 1.6f);
    EXPECT_EQ(c2.noiseThresholds[1], 2.0f * 0.5f * 1.6f);
    EXPECT_EQ(c0.reductionAmounts[0], 0.6f);
    EXPECT_EQ(c0.reductionAmounts[3], 0.6f * 0.25f);
    EXPECT_EQ(c2.reductionAmounts[0], 1.0f);
    EXPECT_EQ(c0.sharpeningScales[2], 3.0f);
    EXPECT_EQ(c0.sharpeningAmounts[0], 1.0f);
    EXPECT_EQ(c2.sharpeningAmounts[0], 0.0f) << "channel sharpening off";
    EXPECT_EQ(c0.temporalWeight, 0.25f);
    EXPECT_EQ(c0.smoothEdges, 1);
    EXPECT_EQ(c0.secondaryNoiseTest, 1);
    EXPECT_EQ(c0.highResolution, 1);
    EXPECT_EQ(c0.aggressiveSharpening, 0);
    EXPECT_EQ(c0.bandCount, 3);
    settings.veryLowFrequency = 1;
    engine.deriveParameters(0.0f);
    EXPECT_EQ(engine.channelParameters[1].bandCount, 4);
}

TEST_F(DerivedFilterTablesTest, DirectionSetsFollowModelAndQuality) {
    struct Case {
        int32_t model;
        uint8_t lowQuality;
        int64_t expected[3];
    };
    const Case cases[] = {
        {cmRgb, 0, {2, 2, 2}},        {cmRgb, 1, {2, 2, 2}},      {cmLumaRec601, 0, {2, 1, 1}},
        {cmLumaRec601, 1, {2, 0, 0}}, {cmLumaMean, 0, {2, 1, 1}}, {cmLumaMean, 1, {2, 0, 0}},
    };
    for (const Case& c : cases) {
        profile.analysis.colourModel = c.model;
        settings.lowQuality = c.lowQuality;
        engine.deriveParameters(0.0f);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(engine.channelParameters[ch].directionSet, c.expected[ch])
                << "model " << c.model << " lowQuality " << int(c.lowQuality) << " channel " << ch;
        }
    }
}

// A damaged profile must not reach the divisions of the filter.
TEST_F(DerivedFilterTablesTest, OnlyProfilesWithPositivePeaksCanFilter) {
    const float sigma[3] = {10.0f, 8.0f, 12.0f};
    const NoiseProfile measured = testing_support::makeSyntheticNoiseProfile(cmLumaRec601, sigma);
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Damage {
        const char* name;
        void (*apply)(NoiseProfile&, float);
    };
    const Damage damages[] = {
        {"none", [](NoiseProfile&, float) {}},
        {"zero R band peak", [](NoiseProfile& p, float) { p.analysis.planeStats[0][5] = 0.0f; }},
        {"zero luma band peak", [](NoiseProfile& p, float) { p.analysis.planeStats[3][4] = 0.0f; }},
        {"zero directional peak",
         [](NoiseProfile& p, float) {
             p.analysis.planeStats[3][PlaneStatistics::directionalPeakWord(2, 1, 7)] = 0.0f;
         }},
        {"negative residual peak",
         [](NoiseProfile& p, float) {
             p.analysis.planeStats[4][PlaneStatistics::residualPeakWord(1, 0)] = -1.0f;
         }},
        {"NaN coarse residual peak",
         [](NoiseProfile& p, float n) {
             p.analysis.planeStats[5][PlaneStatistics::coarseResidualPeakWord(1, 2)] = n;
         }},
        {"infinite luma band peak",
         [](NoiseProfile& p, float) {
             p.analysis.planeStats[3][4] = std::numeric_limits<float>::infinity();
         }},
        {"NaN level", [](NoiseProfile& p, float n) { p.levelTables.tables[2][3].level = n; }},
        {"NaN band factor",
         [](NoiseProfile& p, float n) { p.levelTables.tables[1][5].bandFactors[2] = n; }},
        {"negative band factor",
         [](NoiseProfile& p, float) { p.levelTables.tables[0][0].bandFactors[0] = -0.5f; }},
        {"colour model 7", [](NoiseProfile& p, float) { p.analysis.colourModel = 7; }},
        {"all zero", [](NoiseProfile& p, float) { p = NoiseProfile(); }},
    };
    for (const Damage& d : damages) {
        profile = measured;
        d.apply(profile, nan);
        engine.deriveParameters(0.0f);
        EXPECT_EQ(engine.profileCanFilter(), d.name == std::string("none")) << d.name;
    }

    // Words the settings do not read do not matter: band 3 without the very
    // low frequency band, set 1 words when every channel uses set 2 or 0.
    profile = measured;
    profile.analysis.planeStats[0][PlaneStatistics::bandPeakWord(3)] = 0.0f;
    settings.lowQuality = 1;
    profile.analysis.planeStats[4][PlaneStatistics::residualPeakWord(1, 0)] = 0.0f;
    engine.deriveParameters(0.0f);
    EXPECT_TRUE(engine.profileCanFilter());
    settings.veryLowFrequency = 1;
    engine.deriveParameters(0.0f);
    EXPECT_FALSE(engine.profileCanFilter());
}

}  // namespace
}  // namespace lumora
