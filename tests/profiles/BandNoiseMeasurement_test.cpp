#include "profiles/BandNoiseMeasurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/foundation/GrowingMemoryStack.h"
#include "support/SyntheticNoise.h"

namespace lumora {
namespace {

using PS = PlaneStatistics;
using Plane = std::vector<float>;

constexpr float kOffset = 0.000001f;

Plane gaussianPlane(int64_t width, int64_t height, float mean, float sigma, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    Plane plane(size_t(width * height));
    for (float& v : plane) v = mean + sigma * noise(rng);
    return plane;
}

PlaneStatistics measure(const Plane& plane, int64_t width, int64_t height, int64_t levels,
                        int64_t directionSet) {
    GrowingMemoryStack stack;
    PlaneStatistics out;
    measureBandNoise(plane.data(), width, height, out, levels, directionSet, stack);
    EXPECT_EQ(stack.frameDepth(), 0);
    return out;
}

std::vector<int> measuredWords(const PlaneStatistics& s) {
    std::vector<int> words;
    for (int w = 0; w < PS::kWords; ++w) {
        if (s[w] >= 0.0f) words.push_back(w);
    }
    return words;
}

TEST(BandNoiseMeasurementTest, ConstantPlaneMeasuresZeroBands) {
    for (float value : {0.0f, 100.0f, 255.0f}) {
        const PlaneStatistics s = measure(Plane(64 * 64, value), 64, 64, 4, -1);
        for (int L = 0; L < 4; ++L) {
            EXPECT_EQ(s[PS::bandMeanWord(L)], kOffset) << value << " level " << L;
            EXPECT_EQ(s[PS::bandPeakWord(L)], kOffset) << value << " level " << L;
            for (int k = 0; k < 8; ++k) EXPECT_EQ(s[PS::amplitudeVariationWord(L, k)], -1.0f);
            for (int D = 1; D <= 2; ++D) {
                const int count = D == 1 ? 4 : 8;
                for (int d = 0; d < 8; ++d) {
                    EXPECT_EQ(s[PS::directionalPeakWord(D, L, d)], d < count ? kOffset : -1.0f);
                }
                EXPECT_EQ(s[PS::residualPeakWord(D, L)], kOffset);
                EXPECT_EQ(s[PS::coarseResidualPeakWord(D, L)], kOffset);
            }
        }
        for (int w = 40; w < 80; ++w) EXPECT_EQ(s[w], -1.0f) << "set 0 has no directions";
    }
}

TEST(BandNoiseMeasurementTest, BlockOfTwoLevelsWithSetTwoFillsExactlyItsWords) {
    const PlaneStatistics s = measure(gaussianPlane(32, 32, 128, 5, 1), 32, 32, 2, 2);
    std::vector<int> expected = {0, 1, 4, 5, 8, 9, 10, 11, 16, 17, 18};
    for (int w = 120; w <= 135; ++w) expected.push_back(w);
    for (int w : {152, 153, 156, 157}) expected.push_back(w);
    EXPECT_EQ(measuredWords(s), expected);
}

// A gate that passes changes nothing; one that stops leaves the first
// band's mean and peak, as it saw them, and nothing else.
TEST(BandNoiseMeasurementTest, TheGateSeesTheFirstBandAndMayEndTheMeasurement) {
    struct Seen {
        bool proceed;
        int calls = 0;
        float mean = 0.0f;
        float peak = 0.0f;
    };
    const auto look = [](const PlaneStatistics& firstBand, void* context) {
        auto& seen = *static_cast<Seen*>(context);
        ++seen.calls;
        seen.mean = firstBand[PS::bandMeanWord(0)];
        seen.peak = firstBand[PS::bandPeakWord(0)];
        return seen.proceed;
    };
    for (int64_t side : {32, 45}) {
        const Plane plane = gaussianPlane(side, side, 100, 4, 5);
        const PlaneStatistics ungated = measure(plane, side, side, 2, 2);
        for (bool proceed : {true, false}) {
            Seen seen{proceed};
            const MeasurementGate gate{look, &seen};
            GrowingMemoryStack stack;
            PlaneStatistics gated;
            measureBandNoise(plane.data(), side, side, gated, 2, 2, stack, &gate);
            EXPECT_EQ(stack.frameDepth(), 0);
            EXPECT_EQ(seen.calls, 1);
            EXPECT_EQ(seen.mean, ungated[PS::bandMeanWord(0)]);
            EXPECT_EQ(seen.peak, ungated[PS::bandPeakWord(0)]);
            for (int w = 0; w < PS::kWords; ++w) {
                const bool kept = proceed || w == PS::bandMeanWord(0) || w == PS::bandPeakWord(0);
                EXPECT_EQ(gated[w], kept ? ungated[w] : -1.0f) << side << " word " << w;
            }
        }
    }
}

TEST(BandNoiseMeasurementTest, SmallLevelsAreExtrapolatedFromTheLevelAbove) {
    const PlaneStatistics s = measure(gaussianPlane(20, 20, 128, 5, 2), 20, 20, 4, -1);
    for (int L = 0; L < 2; ++L) EXPECT_GT(s[PS::bandMeanWord(L)], 0.1f);
    EXPECT_FLOAT_EQ(s[PS::bandMeanWord(2)], 0.5f * s[PS::bandMeanWord(1)]);
    EXPECT_FLOAT_EQ(s[PS::bandPeakWord(2)], 0.5f * s[PS::bandPeakWord(1)]);
    EXPECT_FLOAT_EQ(s[PS::residualPeakWord(2, 2)], 0.5f * s[PS::residualPeakWord(2, 1)]);
    EXPECT_FLOAT_EQ(s[PS::directionalPeakWord(1, 2, 3)],
                    0.5f * s[PS::directionalPeakWord(1, 1, 3)]);
    EXPECT_EQ(s[PS::directionalPeakWord(1, 2, 4)], -1.0f);
    const float ratio = s[PS::bandMeanWord(2)] / s[PS::bandMeanWord(1)];
    EXPECT_FLOAT_EQ(s[PS::bandMeanWord(3)], ratio * s[PS::bandMeanWord(2)]);
    EXPECT_FLOAT_EQ(s[PS::coarseResidualPeakWord(2, 3)],
                    ratio * s[PS::coarseResidualPeakWord(2, 2)]);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(s[PS::amplitudeVariationWord(2, k)], s[PS::amplitudeVariationWord(1, k)]);
        EXPECT_EQ(s[PS::amplitudeVariationWord(3, k)], s[PS::amplitudeVariationWord(1, k)]);
    }
}

TEST(BandNoiseMeasurementTest, NoiseScalesTheAmplitudesAndNotTheirSpread) {
    const PlaneStatistics weak = measure(gaussianPlane(128, 128, 0, 5, 3), 128, 128, 4, 0);
    const PlaneStatistics strong = measure(gaussianPlane(128, 128, 0, 20, 3), 128, 128, 4, 0);
    for (int L = 0; L < 4; ++L) {
        EXPECT_NEAR(strong[PS::bandMeanWord(L)] / weak[PS::bandMeanWord(L)], 4.0, 0.01);
        EXPECT_NEAR(strong[PS::bandPeakWord(L)] / weak[PS::bandPeakWord(L)], 4.0, 0.05);
        for (int k = 0; k < 8 && weak[PS::amplitudeVariationWord(L, k)] >= 0.0f; ++k) {
            EXPECT_NEAR(strong[PS::amplitudeVariationWord(L, k)],
                        weak[PS::amplitudeVariationWord(L, k)],
                        0.002 * weak[PS::amplitudeVariationWord(L, k)] + 1e-4);
        }
    }
    // White noise: the finest band carries the most amplitude.
    EXPECT_GT(weak[PS::bandMeanWord(0)], weak[PS::bandMeanWord(1)]);
}

// Pyramid level of a word the reference measurement fills.
int levelOfWord(int w) {
    if (w < 8) return w % 4;
    const int inSet = (w - 40) % 40;
    return inSet < 32 ? inSet / 8 : (inSet - 32) % 4;
}

// The filter's reading of the statistics (the engine tests' reference
// measurement, exact quantiles) and this measurement agree within the
// quantile search's resolution; on the coarsest level the 99 % point falls
// between the few largest of 192 samples, where the two quantile
// definitions may pick neighbours far apart.
TEST(BandNoiseMeasurementTest, AgreesWithTheReferenceMeasurementOfTheFilter) {
    const Plane plane = gaussianPlane(192, 160, 128, 8, 4);
    const PlaneStatistics s = measure(plane, 192, 160, 4, -1);
    const PlaneStatistics r = testing_support::measurePlaneStatistics(plane.data(), 192, 160);
    int compared = 0;
    for (int w = 0; w < PS::kWords; ++w) {
        if (r[w] < 0.0f) continue;
        ASSERT_GT(s[w], 0.0f) << "word " << w;
        EXPECT_NEAR(s[w] / r[w], 1.0, levelOfWord(w) < 3 ? 0.03 : 0.12) << "word " << w;
        ++compared;
    }
    EXPECT_EQ(compared, 8 + 4 * (4 + 2) + 4 * (8 + 2));
}

TEST(BandNoiseMeasurementTest, LinesAlongRowsRespondStrongestAlongRows) {
    Plane plane = gaussianPlane(64, 64, 128, 2, 5);
    for (int64_t y = 0; y < 64; ++y) {
        for (int64_t x = 0; x < 64; ++x) plane[size_t(y * 64 + x)] += (y % 4 < 2) ? 20.0f : -20.0f;
    }
    const PlaneStatistics s = measure(plane, 64, 64, 1, 2);
    const float alongRows = s[PS::directionalPeakWord(2, 0, 0)];
    for (int d = 1; d < 8; ++d) EXPECT_GT(alongRows, 1.5f * s[PS::directionalPeakWord(2, 0, d)]);
}

TEST(BandNoiseMeasurementTest, UnmeasurableInputLeavesEveryWordUnmeasured) {
    Plane plane = gaussianPlane(48, 48, 128, 5, 6);
    plane[700] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(measuredWords(measure(plane, 48, 48, 4, -1)).empty());
    plane[700] = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(measuredWords(measure(plane, 48, 48, 4, -1)).empty());
    EXPECT_TRUE(measuredWords(measure(Plane(7 * 40, 1.0f), 7, 40, 4, -1)).empty());
    EXPECT_TRUE(measuredWords(measure(plane, 48, 48, 0, -1)).empty());
}

// The oblique line tables end at 256 samples: a larger plane is measured
// without directions instead of failing.
TEST(BandNoiseMeasurementTest, PlanesBeyondTheLineTablesGetNoDirectionalWords) {
    const PlaneStatistics s = measure(gaussianPlane(300, 40, 128, 5, 7), 300, 40, 2, -1);
    EXPECT_GT(s[PS::bandPeakWord(1)], 0.0f);
    for (int w = 40; w < PS::kWords; ++w) EXPECT_EQ(s[w], -1.0f) << w;
}

// FNV-1a over the bit patterns of every word.
uint64_t wordBitsHash(const PlaneStatistics& s) {
    uint64_t hash = 1469598103934665603ull;
    for (int w = 0; w < PS::kWords; ++w) {
        uint32_t bits = 0;
        std::memcpy(&bits, &s.values[w], sizeof(bits));
        for (int b = 0; b < 4; ++b) hash = (hash ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
    }
    return hash;
}

// The measurement is part of stored profiles and of the adaptive analysis:
// faster arithmetic must give the same bits. The hashes pin the words of
// planes with noise, ties, flat areas with outliers and lines. The words
// depend on the processor's reciprocal and reciprocal-square-root estimates,
// whose tables differ between processor makers, so each case holds the hash
// recorded with each table known (an AMD Zen and an Intel Xeon processor);
// every case must match the table the first case matched.
TEST(BandNoiseMeasurementTest, WordsStayBitIdentical) {
    Plane quantised = gaussianPlane(32, 32, 128, 3, 11);
    for (float& v : quantised) v = std::round(v);
    Plane flat(32 * 32, 60.0f);
    flat[100] = 90.0f;
    flat[555] = 20.0f;
    Plane lines = gaussianPlane(64, 48, 128, 2, 12);
    for (size_t i = 0; i < lines.size(); ++i) lines[i] += (i / 64) % 3 == 0 ? 15.0f : 0.0f;
    constexpr int kTables = 2;
    struct Case {
        Plane plane;
        int64_t width, height, levels, set;
        uint64_t hashes[kTables];
    };
    const Case cases[] = {
        {gaussianPlane(32, 32, 128, 5, 1),
         32,
         32,
         2,
         2,
         {2817652990571366571ull, 296876192587577633ull}},
        {gaussianPlane(32, 32, 40, 1.5f, 13),
         32,
         32,
         2,
         0,
         {985174543130495872ull, 2209300188347376123ull}},
        {quantised, 32, 32, 2, 2, {5894152692050947368ull, 8378815066617660845ull}},
        {flat, 32, 32, 2, 2, {3417187714449258009ull, 9371537079700929061ull}},
        {lines, 64, 48, 4, -1, {16694263433341154149ull, 6381538950078898236ull}},
        {gaussianPlane(37, 29, 100, 9, 14),
         37,
         29,
         3,
         1,
         {9822058326933011815ull, 17719450160676387755ull}},
        // Odd sizes: small enough for the lines' lane layout, with samples
        // past the vector body of the plane.
        {gaussianPlane(31, 31, 90, 4, 15),
         31,
         31,
         2,
         2,
         {9589924082396907540ull, 10420519170102274777ull}},
        {gaussianPlane(21, 13, 150, 6, 16),
         21,
         13,
         2,
         -1,
         {11898439768522273049ull, 9860360193804670865ull}},
    };
    int table = -1;
    for (const Case& c : cases) {
        const uint64_t hash = wordBitsHash(measure(c.plane, c.width, c.height, c.levels, c.set));
        if (table < 0) {
            table = int(std::find(c.hashes, c.hashes + kTables, hash) - c.hashes);
            ASSERT_LT(table, kTables) << "no recorded table gives " << hash;
        }
        EXPECT_EQ(hash, c.hashes[table]) << c.width << " x " << c.height << " set " << c.set;
    }
}

TEST(QuantileByBisectionTest, FindsTheQuantileOfOrdinaryValues) {
    Plane values(1000);
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(i + 1);
    // The search resolves to 1/128 of the root mean square (about 577 here).
    const float median = quantileByBisection(values.data(), 0.5f, 1000);
    EXPECT_NEAR(median, 500.0f, 5.0f);
    const float peak = quantileByBisection(values.data(), 0.99f, 1000);
    EXPECT_NEAR(peak, 990.0f, 5.0f);
}

TEST(QuantileByBisectionTest, DegenerateAndNonFiniteInputsEndWithADefinedAnswer) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Plane zeros(50, 0.0f);
    EXPECT_EQ(quantileByBisection(zeros.data(), 0.5f, 50), 0.0f);
    EXPECT_EQ(quantileByBisection(zeros.data(), 0.5f, 0), 0.0f);
    Plane withNan = {1, 2, nan, 4};
    EXPECT_EQ(quantileByBisection(withNan.data(), 0.5f, 4), -1.0f);
    Plane withInf = {1, 2, inf, 4};
    EXPECT_EQ(quantileByBisection(withInf.data(), 0.5f, 4), -1.0f);
    Plane huge(16, 3.0e38f);
    EXPECT_EQ(quantileByBisection(huge.data(), 0.99f, 16), -1.0f);
    Plane ordinary = {1, 2, 3, 4};
    EXPECT_EQ(quantileByBisection(ordinary.data(), nan, 4), -1.0f);
    // These ended only by the probe bound: a step that underflows to zero,
    // a fraction outside 0..1, one outlier among zeros.
    Plane tiny(64, std::numeric_limits<float>::denorm_min());
    tiny[3] = 0.0f;
    EXPECT_GE(quantileByBisection(tiny.data(), 0.5f, 64), 0.0f);
    EXPECT_GT(quantileByBisection(ordinary.data(), 2.0f, 4), 4.0f);
    Plane outlier(10000, 0.0f);
    outlier[17] = 1.0e6f;
    EXPECT_GE(quantileByBisection(outlier.data(), 0.99f, 10000), 0.0f);
}

}  // namespace
}  // namespace lumora
