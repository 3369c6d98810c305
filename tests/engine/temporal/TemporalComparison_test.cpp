#include "engine/temporal/TemporalComparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/NoiseProfile.h"
#include "engine/PyramidReference.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/spatial/PyramidLayout.h"

namespace lumora {
namespace {

namespace ref = reference;
using ref::Plane;

constexpr float kBandPeaks[4] = {3.0f, 1.5f, 0.8f, 0.4f};
constexpr double kBaseGain = 1.6;  // every base noise threshold

PlaneStatistics makeStats() {
    PlaneStatistics stats;
    for (int k = 0; k < 4; ++k) stats[PlaneStatistics::bandPeakWord(k)] = kBandPeaks[k];
    return stats;
}

struct Size {
    int64_t width;
    int64_t height;
};

// ---- The weights written out from their definitions, in double precision ----

Plane softThreshold(const Plane& x, double limit) {
    Plane w(x.size());
    for (size_t i = 0; i < x.size(); ++i) w[i] = std::clamp(2.5 - 2.0 * x[i] / limit, 0.0, 1.0);
    return w;
}

Plane levelWeight(const Plane& band, const Plane& noise, int64_t w, int64_t h, int k, double gain) {
    Plane q(band.size());
    for (size_t i = 0; i < band.size(); ++i) {
        const double z = band[i] / (noise[i] + 0.0001);
        q[i] = z * z;
    }
    Plane r = ref::boxMean(q, w, h, 1);
    for (double& v : r) v = std::sqrt(std::fabs(v));
    return softThreshold(r, kBandPeaks[k] * (1.4142 * kBaseGain * gain + 0.0001));
}

Plane multiply(Plane a, const Plane& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] *= b[i];
    return a;
}

Plane levelOf(const std::vector<float>& packed, const PyramidLayout& layout, int k) {
    const auto first = packed.begin() + layout.offsets[k];
    return Plane(first, first + layout.widths[k] * layout.heights[k]);
}

Plane expandTo(const Plane& x, const PyramidLayout& layout, int from) {
    return ref::expand(x, layout.widths[from], layout.heights[from], layout.oddWidth[from - 1],
                       layout.oddHeight[from - 1]);
}

Plane referenceLumaWeight(const Plane& difference, const std::vector<float>& noiseMap, Size size,
                          double thresholdFactor) {
    const PyramidLayout layout = computePyramidLayout(size.width, size.height);
    Plane detail[3];
    Plane src = difference;
    for (int k = 0; k < 3; ++k) {
        const int64_t w = layout.widths[k], h = layout.heights[k];
        const Plane coarse = ref::decimate(ref::boxMean(src, w, h, 1), w, h);
        const Plane expanded = expandTo(coarse, layout, k + 1);
        detail[k] = src;
        for (size_t i = 0; i < src.size(); ++i) detail[k][i] -= expanded[i];
        src = coarse;
    }
    Plane product = expandTo(levelWeight(src, levelOf(noiseMap, layout, 3), layout.widths[3],
                                         layout.heights[3], 3, 1.3 * thresholdFactor),
                             layout, 3);
    for (int k = 2; k >= 0; --k) {
        product =
            multiply(product, levelWeight(detail[k], levelOf(noiseMap, layout, k), layout.widths[k],
                                          layout.heights[k], k, thresholdFactor));
        if (k > 0) product = expandTo(product, layout, k);
    }
    return product;
}

Plane referenceChromaWeight(const Plane& difference, Size size, double thresholdFactor) {
    const PyramidLayout layout = computePyramidLayout(size.width, size.height);
    Plane m = difference;
    for (int k = 0; k < 3; ++k) m = ref::decimate(m, layout.widths[k], layout.heights[k]);
    for (double& v : m) v = std::fabs(v);
    Plane w = softThreshold(m, (9.0508795 * thresholdFactor + 0.0001) * kBandPeaks[3]);
    for (int k = 3; k > 0; --k) w = expandTo(w, layout, k);
    return w;
}

// ---- Inputs ----

std::vector<float> randomPlane(int64_t n, float sigma, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, sigma);
    std::vector<float> plane(static_cast<size_t>(n));
    for (float& v : plane) v = noise(rng);
    return plane;
}

// A positive noise level pyramid in the packed layout.
std::vector<float> randomNoiseMap(Size size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> level(1.0f, 3.0f);
    std::vector<float> map(size_t(2 * size.width * size.height) + 64);
    for (float& v : map) v = level(rng);
    return map;
}

class TemporalComparisonTest : public ::testing::TestWithParam<Size> {
protected:
    std::vector<float> luma(const std::vector<float>& d, const std::vector<float>& noiseMap,
                            float thresholdFactor) {
        const Size s = GetParam();
        std::vector<float> w(d.size(), -1.0f);
        computeLumaTemporalWeight(d.data(), noiseMap.data(), w.data(), s.width, s.height,
                                  thresholdFactor, stats, &stack);
        EXPECT_EQ(stack.frameDepth(), 0);
        return w;
    }

    std::vector<float> chroma(const std::vector<float>& d, float thresholdFactor) {
        const Size s = GetParam();
        std::vector<float> w(d.size(), -1.0f);
        computeChromaTemporalWeight(d.data(), w.data(), s.width, s.height, thresholdFactor, stats,
                                    &stack);
        EXPECT_EQ(stack.frameDepth(), 0);
        return w;
    }

    int64_t samples() const { return GetParam().width * GetParam().height; }

    PlaneStatistics stats = makeStats();
    GrowingMemoryStack stack;
};

void expectNear(const std::vector<float>& actual, const Plane& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    double worst = 0.0;
    for (size_t i = 0; i < actual.size(); ++i) {
        worst = std::max(worst, std::fabs(double(actual[i]) - expected[i]));
    }
    EXPECT_LE(worst, tolerance);
}

// Share of the weights strictly between the clamps: the comparison means
// something only when the ramp itself is exercised.
double rampShare(const Plane& w) {
    const auto inRamp =
        std::count_if(w.begin(), w.end(), [](double v) { return v > 0.02 && v < 0.98; });
    return double(inRamp) / double(w.size());
}

TEST_P(TemporalComparisonTest, ZeroDifferenceGivesFullWeight) {
    const std::vector<float> zero(size_t(samples()), 0.0f);
    const std::vector<float> noiseMap = randomNoiseMap(GetParam(), 1);
    for (float factor : {0.0f, 1.0f, 2.5f}) {
        for (float v : luma(zero, noiseMap, factor)) ASSERT_EQ(v, 1.0f);
        for (float v : chroma(zero, factor)) ASSERT_EQ(v, 1.0f);
    }
}

TEST_P(TemporalComparisonTest, LumaWeightFollowsItsDefinition) {
    const Size s = GetParam();
    // Noise growing from nothing on the left to strong on the right, so that
    // the weights pass through the whole ramp.
    std::vector<float> d = randomPlane(samples(), 1.0f, 7);
    for (int64_t i = 0; i < samples(); ++i) {
        d[size_t(i)] *= 12.0f * float(i % s.width) / float(s.width);
    }
    const std::vector<float> noiseMap = randomNoiseMap(s, 8);
    const Plane expected = referenceLumaWeight(Plane(d.begin(), d.end()), noiseMap, s, 1.2);
    if (s.width >= 16 && s.height >= 16) {
        EXPECT_GT(rampShare(expected), 0.05);
    }
    expectNear(luma(d, noiseMap, 1.2f), expected, 5e-3);
}

TEST_P(TemporalComparisonTest, LumaLowPassWeighsWithItsOwnGain) {
    const Size s = GetParam();
    // A smooth slope and almost no detail: the level-3 low-pass alone
    // decides, across its whole ramp.
    std::vector<float> d = randomPlane(samples(), 0.05f, 13);
    for (int64_t i = 0; i < samples(); ++i) {
        d[size_t(i)] += 9.0f * float(i % s.width) / float(s.width);
    }
    const std::vector<float> noiseMap(size_t(2 * samples()) + 64, 1.0f);
    const Plane expected = referenceLumaWeight(Plane(d.begin(), d.end()), noiseMap, s, 1.1);
    if (s.width >= 64) {
        EXPECT_GT(rampShare(expected), 0.1);
    }
    expectNear(luma(d, noiseMap, 1.1f), expected, 5e-3);
}

TEST_P(TemporalComparisonTest, ChromaWeightFollowsItsDefinition) {
    const Size s = GetParam();
    // A slow ramp plus noise puts cell means on both sides of the threshold.
    std::vector<float> d = randomPlane(samples(), 2.0f, 9);
    for (int64_t i = 0; i < samples(); ++i)
        d[size_t(i)] += 8.0f * float(i % s.width) / float(s.width);
    const Plane expected = referenceChromaWeight(Plane(d.begin(), d.end()), s, 0.6);
    expectNear(chroma(d, 0.6f), expected, 1e-5);
}

TEST_P(TemporalComparisonTest, ZeroThresholdShutsOutEveryNoisyDifference) {
    const std::vector<float> d = randomPlane(samples(), 1.0f, 11);
    for (float v : luma(d, randomNoiseMap(GetParam(), 12), 0.0f)) ASSERT_EQ(v, 0.0f);
    for (float v : chroma(d, 0.0f)) ASSERT_LT(v, 1e-6f);
}

// Padded tiles of the temporal tree, odd sizes that exercise every odd
// flag, and the smallest tiles whose level 3 is a single sample.
INSTANTIATE_TEST_SUITE_P(TileSizes, TemporalComparisonTest,
                         ::testing::Values(Size{112, 112}, Size{104, 57}, Size{37, 23},
                                           Size{41, 40}, Size{8, 8}, Size{15, 9}));

}  // namespace
}  // namespace lumora
