#include "engine/BandAttenuation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "engine/ChannelFilterParameters.h"
#include "engine/GrowingMemoryStack.h"
#include "engine/NoiseProfile.h"
#include "engine/PyramidReference.h"

namespace lumora {
namespace {

ChannelFilterParameters quietParameters(int64_t directionSet) {
    ChannelFilterParameters p{};
    for (int k = 0; k < 4; ++k) p.noiseThresholds[k] = 1.6f;
    p.bandCount = 4;
    p.directionSet = directionSet;
    return p;
}

PlaneStatistics statisticsOf(float value) {
    PlaneStatistics stats;
    for (float& v : stats.values) v = value;
    return stats;
}

std::vector<float> noisyBand(int64_t n, float sigma, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, sigma);
    std::vector<float> band(static_cast<size_t>(n));
    for (float& v : band) v = normal(random);
    return band;
}

// One call of the rule with its windows; confidence and direction start at
// the given values.
struct Window {
    int64_t columns, rows;
    std::vector<float> band, noise, correction, confidence;
    std::vector<uint8_t> direction;

    Window(int64_t c, int64_t r, std::vector<float> b, float noiseLevel)
        : columns(c),
          rows(r),
          band(std::move(b)),
          noise(size_t(c * r), noiseLevel),
          correction(size_t(c * r), -999.0f),
          confidence(size_t(c * r), 0.0f),
          direction(size_t(c * r), 0) {}

    void run(int64_t level, const ChannelFilterParameters& p, const PlaneStatistics& stats) {
        GrowingMemoryStack stack;
        attenuateBandWindow(band.data(), correction.data(), noise.data(), columns, rows, level, p,
                            stats, confidence.data(), direction.data(), stack);
        EXPECT_EQ(stack.frameDepth(), 0);
    }
};

TEST(BandAttenuationTest, DirectionSetsHoldTheAxesDiagonalsAndHalfAngles) {
    EXPECT_EQ(directionSets[0].directionCount, 0);
    EXPECT_EQ(directionSets[1].directionCount, 4);
    EXPECT_EQ(directionSets[1].lineHalfLength, 3);
    EXPECT_EQ(directionSets[2].directionCount, 8);
    EXPECT_EQ(directionSets[2].lineHalfLength, 4);
    const double pi = 3.14159265358979323846;
    const double angles[] = {0,
                             pi / 2,
                             pi / 4,
                             3 * pi / 4,
                             std::atan(0.5),
                             pi / 2 + std::atan(0.5),
                             std::atan(2.0),
                             pi - std::atan(0.5)};
    const int cross[] = {1, 0, 3, 2, 1, 0, 0, 1};
    const int second[] = {-1, -1, -1, -1, 0, 1, 1, 0};
    for (int set = 1; set <= 2; ++set) {
        for (int i = 0; i < directionSets[set].directionCount; ++i) {
            const LineDirection& d = directionSets[set].directions[i];
            EXPECT_EQ(d.angle, float(angles[i])) << set << "/" << i;
            EXPECT_EQ(d.crossDirection, cross[i]);
            EXPECT_EQ(d.secondDirection, second[i]);
            EXPECT_EQ(d.secondHalfLength, 1);
        }
    }
}

TEST(BandAttenuationTest, IsotropicSetRemovesFlatNoiseAndKeepsStrongAmplitude) {
    // Left half weak noise, right half a strong pattern; S = 2 cancels.
    const int64_t w = 24, h = 16;
    std::vector<float> band = noisyBand(w * h, 0.5f, 7);
    for (int64_t r = 0; r < h; ++r) {
        for (int64_t c = w / 2; c < w; ++c) band[r * w + c] = ((r + c) % 2 ? 40.0f : -40.0f);
    }
    Window window(w, h, band, 2.0f);
    ChannelFilterParameters p = quietParameters(0);
    p.reductionAmounts[1] = 1.0f;
    const PlaneStatistics stats = statisticsOf(1.0f);
    window.run(1, p, stats);

    // C = -Ramp(A, s t) x B, with A the 3 x 3 RMS of Z = B / S.
    reference::Plane squares(band.size());
    for (size_t i = 0; i < band.size(); ++i) {
        const double z = band[i] / (2.0 + 0.0001);
        squares[i] = z * z;
    }
    const reference::Plane box = reference::boxMean(squares, w, h, 1);
    const double q = 1.0 * (1.6 + 0.0001);
    for (size_t i = 0; i < band.size(); ++i) {
        const double ramp = std::clamp(2.5 - 2.0 * std::sqrt(box[i]) / q, 0.0, 1.0);
        ASSERT_NEAR(window.correction[i], -ramp * band[i], 2e-3 * (1 + std::fabs(band[i])))
            << "at " << i;
    }
    EXPECT_FLOAT_EQ(window.correction[h / 2 * w + w - 2], 0.0f);  // strong: kept
}

TEST(BandAttenuationTest, ZeroAmountWithoutTemporalWeightOrSharpeningCorrectsNothing) {
    for (int64_t set = 0; set <= 2; ++set) {
        ChannelFilterParameters p = quietParameters(set);
        p.highResolution = 1;
        p.secondaryNoiseTest = 1;
        p.smoothEdges = 1;
        Window window(19, 13, noisyBand(19 * 13, 3.0f, 11), 1.5f);
        window.run(2, p, statisticsOf(0.8f));
        for (float c : window.correction) ASSERT_EQ(c, 0.0f) << "set " << set;
    }
}

TEST(BandAttenuationTest, ZeroBandPicksTheLastDirectionAndCorrectsNothing) {
    for (int64_t set = 1; set <= 2; ++set) {
        ChannelFilterParameters p = quietParameters(set);
        p.highResolution = 1;
        p.reductionAmounts[1] = 1.0f;
        Window window(12, 10, std::vector<float>(120, 0.0f), 1.0f);
        std::fill(window.confidence.begin(), window.confidence.end(), 0.5f);
        window.run(1, p, statisticsOf(1.0f));
        for (size_t i = 0; i < 120; ++i) {
            ASSERT_EQ(window.correction[i], 0.0f);
            ASSERT_EQ(window.direction[i], directionSets[set].directionCount - 1);
            ASSERT_EQ(window.confidence[i], 0.0f);  // 1 - Ramp(0, t)
        }
    }
}

TEST(BandAttenuationTest, LineAlongASetDirectionStaysInTheBand) {
    // A vertical line far above the noise thresholds in weak noise.
    const int64_t w = 21, h = 21, lineColumn = 10;
    std::vector<float> band = noisyBand(w * h, 0.3f, 5);
    for (int64_t r = 0; r < h; ++r) band[r * w + lineColumn] = 30.0f;
    for (int64_t set = 1; set <= 2; ++set) {
        ChannelFilterParameters p = quietParameters(set);
        p.reductionAmounts[0] = 1.0f;
        p.highResolution = 1;
        Window window(w, h, band, 1.0f);
        window.run(0, p, statisticsOf(1.0f));
        for (int64_t r = 4; r < h - 4; ++r) {
            const int64_t i = r * w + lineColumn;
            EXPECT_EQ(window.direction[i], 1) << "vertical wins, row " << r;
            EXPECT_LT(std::fabs(window.correction[i]), 0.3f) << "row " << r;
        }
        // Away from the line the weak noise is removed for the most part.
        double before = 0, after = 0;
        for (int64_t r = 0; r < h; ++r) {
            for (int64_t c = 0; c < 5; ++c) {
                const double b = band[r * w + c];
                before += b * b;
                after += (b + window.correction[r * w + c]) * (b + window.correction[r * w + c]);
            }
        }
        EXPECT_LT(after, 0.25 * before) << "set " << set;
    }
}

TEST(BandAttenuationTest, TemporalWeightCapsTheKeptNoise) {
    // N = Z throughout (huge noise scale); S is w on the left, 4w on the right.
    const int64_t w = 16, h = 8;
    const float weight = 0.5f;
    std::vector<float> band = noisyBand(w * h, 1.0f, 3);
    Window window(w, h, band, weight);
    for (int64_t r = 0; r < h; ++r) {
        for (int64_t c = w / 2; c < w; ++c) window.noise[r * w + c] = 4 * weight;
    }
    ChannelFilterParameters p = quietParameters(0);
    p.reductionAmounts[0] = 0.5f;
    p.temporalWeight = weight;
    window.run(0, p, statisticsOf(1e6f));
    for (int64_t r = 0; r < h; ++r) {
        for (int64_t c = 0; c < w; ++c) {
            const int64_t i = r * w + c;
            const double expected = (c < w / 2 ? -0.5 : -0.875) * band[i];
            ASSERT_NEAR(window.correction[i], expected, 2e-3 * (1 + std::fabs(band[i])));
        }
    }
}

TEST(BandAttenuationTest, ConservativeSharpeningStaysWithinTheLocalAmplitude) {
    // Noise scale tiny: nothing counts as noise, so the correction is sh x G x S.
    const int64_t w = 18, h = 14;
    const float sh = 1.5f, s = 2.0f;
    std::vector<float> band = noisyBand(w * h, 10.0f, 9);
    band[5 * w + 5] = 400.0f;  // a spike far above its neighbourhood
    Window window(w, h, band, s);
    ChannelFilterParameters p = quietParameters(0);
    p.sharpeningAmounts[0] = sh;
    window.run(0, p, statisticsOf(1e-6f));
    reference::Plane squares(band.size());
    for (size_t i = 0; i < band.size(); ++i) {
        squares[i] = std::pow(band[i] / (s + 0.0001), 2);
    }
    const reference::Plane box = reference::boxMean(squares, w, h, 1);
    for (size_t i = 0; i < band.size(); ++i) {
        const double g = window.correction[i] / (sh * s);
        const double limit = (std::sqrt(box[i]) + 0.0001) / (sh + 1);
        ASSERT_LE(std::fabs(g), limit * 1.003 + 1e-6) << "at " << i;
    }
}

// Windows of edge tiles shrink to a few samples at the coarse levels, below
// the line half-lengths: every size must stay inside its planes and finite.
TEST(BandAttenuationTest, EveryWindowSizeDownToOneSampleGivesFiniteCorrections) {
    for (int64_t set = 0; set <= 2; ++set) {
        ChannelFilterParameters p = quietParameters(set);
        p.highResolution = 1;
        p.secondaryNoiseTest = 1;
        p.smoothEdges = 1;
        p.temporalWeight = 0.4f;
        for (int k = 0; k < 4; ++k) {
            p.reductionAmounts[k] = 0.8f;
            p.sharpeningAmounts[k] = 0.3f;
        }
        for (int64_t columns = 1; columns <= 11; ++columns) {
            for (int64_t rows = 1; rows <= 11; ++rows) {
                Window window(columns, rows, noisyBand(columns * rows, 2.0f, uint32_t(rows)), 1.0f);
                window.noise[0] = 0.0f;  // a zero noise level divides by the regulariser
                window.run(3, p, statisticsOf(1.0f));
                for (size_t i = 0; i < window.correction.size(); ++i) {
                    ASSERT_TRUE(std::isfinite(window.correction[i]))
                        << "set " << set << " " << columns << " x " << rows << " at " << i;
                    ASSERT_TRUE(std::isfinite(window.confidence[i]));
                    ASSERT_LT(window.direction[i],
                              std::max<int64_t>(1, directionSets[set].directionCount));
                }
            }
        }
    }
}

}  // namespace
}  // namespace lumora
