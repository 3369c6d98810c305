#include "engine/spatial/NoiseMaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/SimdPaths.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/spatial/PyramidLayout.h"

namespace lumora {
namespace {

using Plane = std::vector<float>;

class NoiseMapsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int c = 0; c < 3; ++c) {
            for (int bin = 0; bin < kBrightnessBins; ++bin) {
                // Levels that differ by channel and brightness, band factors by band.
                NoiseLevelEntry& e = profile.levelTables.tables[c][bin];
                e.level = 0.5f + 0.25f * float(c) + 0.125f * float(bin);
                for (int k = 0; k < 4; ++k) e.bandFactors[k] = 1.0f + 0.5f * float(k);
            }
            for (int k = 0; k < 4; ++k) {
                profile.analysis.planeStats[c][PlaneStatistics::bandPeakWord(k)] = float(c + 1);
            }
        }
        engine.setNoiseProfile(&profile);
        engine.setFilterSettings(&settings);
        engine.setBaseParameters(&baseFilterParameters);
        engine.buildNoiseTables(1.0f, 1.0f, 1.0f);
    }

    // Maps of three uniform planes; unused buffer samples hold NaN.
    void computeUniform(int64_t w, int64_t h, const float (&brightness)[3], const float* factor,
                        int64_t levels) {
        for (int c = 0; c < 3; ++c) {
            input[c].assign(size_t(w * h), brightness[c]);
            maps[c].assign(size_t(2 * w * h), std::numeric_limits<float>::quiet_NaN());
        }
        engine.computeNoiseMaps(input[0].data(), input[1].data(), input[2].data(), w, h, factor,
                                maps[0].data(), maps[1].data(), maps[2].data(), 0, levels, &stack);
    }

    // Every sample of level i of map m equals expected (relative tolerance of
    // the approximate square root).
    void expectLevel(int m, int64_t w, int64_t h, int i, float expected) {
        const PyramidLayout layout = computePyramidLayout(w, h);
        for (int64_t s = 0; s < layout.areas[i]; ++s) {
            ASSERT_NEAR(maps[m][size_t(layout.offsets[i] + s)], expected, expected * 1e-3f)
                << "map " << m << " level " << i << " sample " << s;
        }
    }

    NoiseProfile profile;
    FilterSettings settings = defaultFilterSettings[cmRgb];
    FilterEngine engine;
    GrowingMemoryStack stack;
    Plane input[3];
    Plane maps[3];
};

TEST_F(NoiseMapsTest, RgbModelLooksUpEachChannelsOwnTable) {
    profile.analysis.colourModel = cmRgb;
    // 300 and -20 clamp to the ends of the tables.
    const float brightness[3] = {100.4f, 300.0f, -20.0f};
    const int index[3] = {100, 255, 0};
    computeUniform(64, 48, brightness, nullptr, 4);
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 4; ++i) {
            expectLevel(c, 64, 48, i, std::sqrt(engine.noiseTables[c][i][index[c]]));
        }
    }
    EXPECT_EQ(stack.frameDepth(), 0);
}

TEST_F(NoiseMapsTest, LumaModelMixesTheChannelVariancesByBandScale) {
    profile.analysis.colourModel = cmLumaRec601;
    const float brightness[3] = {40.0f, 120.0f, 220.0f};
    computeUniform(40, 40, brightness, nullptr, 3);
    // Rec.601 variance weights and band scales 1, 2, 3 of R, G and B.
    const double rows[3][3] = {
        {0.0893, 0.344, 0.0131}, {0.25, 0.175, 0.0066}, {0.0284, 0.1096, 0.25}};
    for (int m = 0; m < 3; ++m) {
        for (int i = 0; i < 3; ++i) {
            double sum = 0.0, weighted = 0.0;
            for (int c = 0; c < 3; ++c) {
                const double term = rows[m][c] * (c + 1) * (c + 1);
                sum += term;
                weighted += term * engine.noiseTables[c][i][int(brightness[c])];
            }
            expectLevel(m, 40, 40, i, float(std::sqrt(weighted / sum)));
        }
    }
}

TEST_F(NoiseMapsTest, TemporalFactorScalesTheMaps) {
    const float brightness[3] = {80.0f, 80.0f, 80.0f};
    computeUniform(48, 48, brightness, nullptr, 3);
    const Plane plain[3] = {maps[0], maps[1], maps[2]};

    Plane ones(48 * 48, 1.0f);
    computeUniform(48, 48, brightness, ones.data(), 3);
    for (int m = 0; m < 3; ++m) {
        for (size_t s = 0; s < maps[m].size(); ++s) {
            if (!std::isnan(plain[m][s])) {
                ASSERT_EQ(maps[m][s], plain[m][s]);
            }
        }
    }
    Plane halves(48 * 48, 0.5f);
    computeUniform(48, 48, brightness, halves.data(), 3);
    for (int m = 0; m < 3; ++m) {
        for (size_t s = 0; s < maps[m].size(); ++s) {
            if (!std::isnan(plain[m][s])) {
                ASSERT_EQ(maps[m][s], plain[m][s] * 0.5f);
            }
        }
    }
}

// Odd sizes: every level fills exactly its own samples, and nothing beyond
// the requested levels is written.
TEST_F(NoiseMapsTest, OddSizesWriteExactlyTheRequestedLevels) {
    struct Case {
        int64_t w, h, levels;
    };
    const Case cases[] = {{45, 37, 4}, {45, 37, 3}, {97, 41, 4}, {16, 16, 4}, {40, 160, 3}};
    for (const Case& c : cases) {
        Plane ramp(size_t(c.w * c.h));
        for (size_t s = 0; s < ramp.size(); ++s) ramp[s] = float(s % 251);
        for (Plane& m : maps)
            m.assign(size_t(2 * c.w * c.h), std::numeric_limits<float>::quiet_NaN());
        engine.computeNoiseMaps(ramp.data(), ramp.data(), ramp.data(), c.w, c.h, nullptr,
                                maps[0].data(), nullptr, maps[2].data(), 0, c.levels, &stack);
        const PyramidLayout layout = computePyramidLayout(c.w, c.h);
        for (int m : {0, 2}) {
            for (size_t s = 0; s < maps[m].size(); ++s) {
                bool inLevel = false;
                for (int i = 0; i < c.levels; ++i) {
                    inLevel |= int64_t(s) >= layout.offsets[i] &&
                               int64_t(s) < layout.offsets[i] + layout.areas[i];
                }
                ASSERT_EQ(std::isfinite(maps[m][s]), inLevel)
                    << c.w << " x " << c.h << " map " << m << " sample " << s;
            }
        }
        EXPECT_TRUE(std::isnan(maps[1][0])) << "absent output";
    }
}

TEST(NoiseMapKernelsTest, WeightsOfEachChannelSumToOne) {
    const float model[3][3] = {
        {0.111f, 0.111f, 0.111f}, {0.25f, 0.0625f, 0.0625f}, {1.0f, 0.0f, 0.0f}};
    const float scales[3] = {1.0f, 2.0f, 4.0f};
    float weights[3][3];
    computeChannelNoiseWeights(model, scales, weights);
    EXPECT_FLOAT_EQ(weights[0][0], 1.0f / 21.0f);
    EXPECT_FLOAT_EQ(weights[0][2], 16.0f / 21.0f);
    EXPECT_FLOAT_EQ(weights[1][1], 0.25f / 1.5f);
    EXPECT_EQ(weights[2][0], 1.0f);
    EXPECT_EQ(weights[2][1], 0.0f);
    for (auto& row : weights) EXPECT_FLOAT_EQ(row[0] + row[1] + row[2], 1.0f);
}

TEST(NoiseMapKernelsTest, MixedVariancesGiveTheBitsOfTheScalarMix) {
    std::mt19937 random(9);
    float tables[3][256];
    for (auto& table : tables) {
        for (float& v : table) v = std::uniform_real_distribution<float>(0.0f, 400.0f)(random);
    }
    const float weights[3] = {0.299f, 0.587f, 0.114f};
    forEachSimdPath([&] {
        for (int64_t n : {0, 1, 7, 8, 9, 31, 77}) {
            std::vector<uint8_t> indexes[3];
            for (auto& row : indexes) {
                row.resize(size_t(n) + 1);
                for (uint8_t& i : row) i = uint8_t(random());
            }
            std::vector<float> got(size_t(n) + 1), want(size_t(n) + 1);
            mixChannelVariances(indexes[0].data(), indexes[1].data(), indexes[2].data(), tables[0],
                                tables[1], tables[2], weights, got.data(), n);
            scalar::mixChannelVariances(indexes[0].data(), indexes[1].data(), indexes[2].data(),
                                        tables[0], tables[1], tables[2], weights, want.data(), n);
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0)
                << "n " << n;
        }
    });
}

}  // namespace
}  // namespace lumora
