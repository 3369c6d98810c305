#include "profiles/ProfileRatings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <utility>

#include "engine/FilterEngine.h"
#include "engine/NoiseProfile.h"
#include "engine/image/Image.h"

namespace lumora {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Statistics words all unmeasured (-1).
PlaneStatistics unmeasured() {
    PlaneStatistics s;
    for (float& v : s.values) v = -1.0f;
    return s;
}

// Level 0 measured only: nothing is rated.
PlaneStatistics levelZeroOnly() {
    PlaneStatistics s = unmeasured();
    s[PlaneStatistics::bandMeanWord(0)] = 2.0f;
    s[PlaneStatistics::bandPeakWord(0)] = 5.0f;
    s[PlaneStatistics::amplitudeVariationWord(0, 1)] = 9.0f;
    return s;
}

NoiseLevelTables allMeasured() {
    NoiseLevelTables t;
    for (auto& table : t.tables) {
        for (NoiseLevelEntry& e : table) e.measurementCount = 1;
    }
    return t;
}

TEST(ProfileRatingsTest, AreaSizeClassCountsReachedSizesFromSixteenUp) {
    const struct {
        int64_t width, height, sizeClass;
    } cases[] = {{128, 100, 3}, {15, 500, 0},   {40, 64, 2}, {16, 16, 1},
                 {128, 128, 4}, {5000, 900, 4}, {0, 0, 0},   {-16, 200, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(areaSizeClass(c.width, c.height), c.sizeClass) << c.width << " x " << c.height;
    }
}

TEST(ProfileRatingsTest, ClampedRampIsTheSoftThreshold) {
    const struct {
        float a, b, expected;
    } cases[] = {{0.0f, 4.0f, 1.0f}, {3.0f, 4.0f, 1.0f},  {4.0f, 4.0f, 0.5f},  {4.5f, 4.0f, 0.25f},
                 {5.0f, 4.0f, 0.0f}, {80.0f, 4.0f, 0.0f}, {-1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f},
                 {0.0f, 0.0f, 0.0f}, {kNaN, 4.0f, 0.0f}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(clampedRamp(c.a, c.b, -0.25f), c.expected) << c.a << " / " << c.b;
    }
}

TEST(ProfileRatingsTest, StatisticsUniformityRatesLevelsOneToThree) {
    EXPECT_EQ(statisticsUniformity(levelZeroOnly(), true), 1.0f);

    PlaneStatistics s = levelZeroOnly();
    s[PlaneStatistics::bandMeanWord(1)] = 1.0f;
    s[PlaneStatistics::bandPeakWord(1)] = 2.5f;                 // ramp(2.5, 2.5) = 0.5
    s[PlaneStatistics::amplitudeVariationWord(1, 0)] = 50.0f;   // k = 0 is not rated
    s[PlaneStatistics::amplitudeVariationWord(1, 1)] = 0.75f;   // ramp(0.75, 0.75) = 0.5
    s[PlaneStatistics::amplitudeVariationWord(1, 2)] = 0.375f;  // ramp(0.375, 0.5) = 1
    s[PlaneStatistics::amplitudeVariationWord(1, 4)] = 50.0f;   // after the gap: not read
    EXPECT_FLOAT_EQ(statisticsUniformity(s, true), 0.25f);
    // Colour differences get twice the thresholds.
    EXPECT_FLOAT_EQ(statisticsUniformity(s, false), 1.0f);

    // A level whose peak is not a measured value ends the rating.
    PlaneStatistics broken = s;
    broken[PlaneStatistics::bandPeakWord(1)] = kNaN;
    EXPECT_EQ(statisticsUniformity(broken, true), 1.0f);
}

TEST(ProfileRatingsTest, FineTuningRatingSumsEntryScores) {
    NoiseLevelTables t;
    EXPECT_EQ(fineTuningRating(t), 0.0f);
    t = allMeasured();
    EXPECT_NEAR(fineTuningRating(t), 1.0f, 1e-5f);
    t.tables[2][5].clippedMeasurement = 1;
    EXPECT_NEAR(fineTuningRating(t), 25.0f / 27.0f, 1e-5f);

    NoiseLevelTables estimated;
    for (auto& table : estimated.tables) {
        for (NoiseLevelEntry& e : table) e.estimated = 1;
    }
    EXPECT_NEAR(fineTuningRating(estimated), 1.0f / 3.0f, 1e-5f);
    NoiseLevelTables zeroLevels;
    for (auto& table : zeroLevels.tables) {
        for (NoiseLevelEntry& e : table) e.level = 0.0f;
    }
    EXPECT_EQ(fineTuningRating(zeroLevels), 0.0f);  // never negative
}

TEST(ProfileRatingsTest, QualityRatingOfBuiltProfiles) {
    NoiseProfile p;
    p.analysis.areaClass = 4;
    p.levelTables = allMeasured();
    for (PlaneStatistics& s : p.analysis.planeStats) s = levelZeroOnly();
    EXPECT_EQ(qualityRating(p), 0.0f);  // not built

    p.analysis.built = 1;
    EXPECT_NEAR(qualityRating(p), 1.0f, 1e-5f);
    p.analysis.clipped[0] = 1;
    p.analysis.clipped[2] = 1;
    EXPECT_NEAR(qualityRating(p), 0.25f, 1e-5f);
    p.analysis.clipped[0] = p.analysis.clipped[2] = 0;

    p.analysis.areaClass = 2;
    p.levelTables.reset();  // S = 0 halves the table term
    EXPECT_NEAR(qualityRating(p), 0.5f * 0.5f, 1e-5f);
    p.analysis.areaClass = 0;
    EXPECT_EQ(qualityRating(p), 0.0f);

    // A non-uniform colour difference counts half (u = 0.5 there), the
    // luma fully (u = 0); one channel at a time.
    p.analysis.areaClass = 4;
    p.levelTables = allMeasured();
    const double halfChroma = (1.5 * 1.0 * 1.5 + 0.25) / 3.625;
    const double noLuma = (0.5 * 1.5 * 1.5 + 0.25) / 3.625;
    for (const auto& [plane, expected] : {std::pair{4, halfChroma}, {5, halfChroma}, {3, noLuma}}) {
        for (PlaneStatistics& s : p.analysis.planeStats) s = levelZeroOnly();
        PlaneStatistics& rough = p.analysis.planeStats[plane];
        rough[PlaneStatistics::bandMeanWord(1)] = 1.0f;
        rough[PlaneStatistics::bandPeakWord(1)] = 100.0f;
        EXPECT_NEAR(qualityRating(p), expected, 1e-5) << "model plane " << plane;
    }
}

TEST(ProfileRatingsTest, NoiseLevelsShareTheOverallLevel) {
    NoiseProfile p;
    p.analysis.colourModel = cmRgb;
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 4; ++i) {
            p.analysis.planeStats[c][PlaneStatistics::bandMeanWord(i)] = float(c + 1);
            p.analysis.planeStats[3 + c][PlaneStatistics::bandMeanWord(i)] = float(c + 1);
        }
    }
    float overall = 0, band[4] = {}, c0 = 0, c1 = 0, c2 = 0;
    computeNoiseLevels(p, overall, band, c0, c1, c2);
    for (float b : band) EXPECT_NEAR(b, std::sqrt(14.0f), 1e-5f);
    EXPECT_NEAR(overall, 2.0f * std::sqrt(14.0f), 1e-5f);
    EXPECT_NEAR(c0, 2.0f, 1e-5f);
    EXPECT_NEAR(c1, 4.0f, 1e-5f);
    EXPECT_NEAR(c2, 6.0f, 1e-5f);

    // Doubling the level of one bin of one plane raises that band's noise only there.
    p.levelTables.tables[0][4].level = 2.0f;
    p.levelTables.tables[0][4].bandFactors[1] = 0.5f;  // band 1 of that bin unchanged
    computeNoiseLevels(p, overall, band, c0, c1, c2);
    EXPECT_NEAR(band[0], std::sqrt(14.0f + 3.0f / 9.0f), 1e-5f);
    EXPECT_NEAR(band[1], std::sqrt(14.0f), 1e-5f);

    // An unbuilt profile has no band noise: all levels 0, nothing undefined.
    NoiseProfile empty;
    computeNoiseLevels(empty, overall, band, c0, c1, c2);
    for (float v : {overall, band[0], band[3], c0, c1, c2}) EXPECT_EQ(v, 0.0f);
}

// An 8-bit RGB image of Gaussian noise around 100, brighter by `step` right of x = 40.
std::unique_ptr<Image> noiseImage(int64_t width, int64_t height, float sigma, float step) {
    auto image = std::make_unique<Image>();
    image->create(width, height, stUInt8, false, false, false);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, sigma);
    for (int p = 0; p < 3; ++p) {
        auto* samples = static_cast<uint8_t*>(image->planes[p]);
        for (int64_t y = 0; y < height; ++y) {
            for (int64_t x = 0; x < width; ++x) {
                const float v = 100.0f + (x >= 40 ? step : 0.0f) + noise(rng);
                samples[y * width + x] =
                    uint8_t(std::lround(std::fmin(std::fmax(v, 0.0f), 255.0f)));
            }
        }
    }
    return image;
}

TEST(ProfileRatingsTest, AreaUniformityPerModelChannel) {
    NoiseProfile profile;  // Rec.601 luma and colour differences
    FilterEngine engine;
    engine.setNoiseProfile(&profile);
    bool u0 = false, u1 = false, u2 = false;

    testAreaUniformity(engine, *noiseImage(12, 200, 4.0f, 60.0f), u0, u1, u2);
    EXPECT_TRUE(u0 && u1 && u2) << "areas below 16 pixels are not judged";

    testAreaUniformity(engine, *noiseImage(96, 96, 4.0f, 0.0f), u0, u1, u2);
    EXPECT_TRUE(u0 && u1 && u2);

    // A grey edge is structure in luma only: the colour differences stay noise.
    testAreaUniformity(engine, *noiseImage(96, 96, 4.0f, 60.0f), u0, u1, u2);
    EXPECT_FALSE(u0);
    EXPECT_TRUE(u1 && u2);
}

// A 128 x 128 float image in the mean-luma model: noise of 3 in each plane
// plus extra noise along `direction`, which moves one model channel only:
// (1, 1, 1) the luma, (1, -1, 0) the first colour difference, (0, -1, 1) the
// second. Mild: 12 in alternate squares of 32, which luma thresholds
// reject and colour-difference ones (twice as wide) accept. Strong: 30 in
// squares of 24 every 96, which no threshold accepts.
std::unique_ptr<Image> oneChannelImage(const float (&direction)[3], bool strong) {
    auto image = std::make_unique<Image>();
    image->create(128, 128, stFloat, false, false, false);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int64_t i = 0; i < 128 * 128; ++i) {
        const int64_t x = i % 128, y = i / 128;
        const bool on = strong ? x % 96 < 24 && y % 96 < 24 : (x / 32 + y / 32) % 2 != 0;
        const float extra = on ? (strong ? 30.0f : 12.0f) * noise(rng) : 0.0f;
        for (int p = 0; p < 3; ++p) {
            static_cast<float*>(image->planes[p])[i] =
                128.0f + 3.0f * noise(rng) + direction[p] * extra;
        }
    }
    return image;
}

TEST(ProfileRatingsTest, AreaUniformityJudgesEachChannelOfTheModel) {
    const float luma[3] = {1, 1, 1}, first[3] = {1, -1, 0}, second[3] = {0, -1, 1};
    const struct {
        const char* name;
        const float (&direction)[3];
        bool strong;
        bool uniform[3];
    } cases[] = {
        {"strong luma", luma, true, {false, true, true}},
        {"strong first difference", first, true, {true, false, true}},
        {"strong second difference", second, true, {true, true, false}},
        {"mild luma", luma, false, {false, true, true}},
        {"mild first difference", first, false, {true, true, true}},
        {"mild second difference", second, false, {true, true, true}},
    };
    NoiseProfile profile;
    profile.analysis.colourModel = cmLumaMean;
    FilterEngine engine;
    engine.setNoiseProfile(&profile);
    for (const auto& c : cases) {
        bool u[3] = {};
        testAreaUniformity(engine, *oneChannelImage(c.direction, c.strong), u[0], u[1], u[2]);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(u[k], c.uniform[k]) << c.name << ", channel " << k;
    }
}

}  // namespace
}  // namespace lumora
