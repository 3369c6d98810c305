#include "engine/spatial/MultiscaleChannelFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/ChannelFilterParameters.h"
#include "engine/NoiseProfile.h"
#include "engine/PyramidReference.h"
#include "engine/foundation/GrowingMemoryStack.h"

namespace lumora {
namespace {

ChannelFilterParameters zeroParameters(int64_t bandCount, int64_t directionSet) {
    ChannelFilterParameters p{};
    for (int k = 0; k < 4; ++k) p.noiseThresholds[k] = 1.6f;
    p.bandCount = bandCount;
    p.directionSet = directionSet;
    return p;
}

// Every option of the rule switched on.
ChannelFilterParameters busyParameters(int64_t bandCount, int64_t directionSet) {
    ChannelFilterParameters p = zeroParameters(bandCount, directionSet);
    for (int k = 0; k < 4; ++k) {
        p.reductionAmounts[k] = 0.9f;
        p.sharpeningAmounts[k] = 0.4f;
    }
    p.temporalWeight = 0.3f;
    p.highResolution = 1;
    p.secondaryNoiseTest = 1;
    p.smoothEdges = 1;
    return p;
}

// The same noise scale for every statistics word of a level.
PlaneStatistics statisticsPerLevel(const float (&scale)[4]) {
    PlaneStatistics stats;
    for (int L = 0; L < 4; ++L) {
        stats[PlaneStatistics::bandPeakWord(L)] = scale[L];
        for (int D = 0; D < 3; ++D) {
            for (int d = 0; d < 8; ++d)
                stats[PlaneStatistics::directionalPeakWord(D, L, d)] = scale[L];
            stats[PlaneStatistics::residualPeakWord(D, L)] = scale[L];
            stats[PlaneStatistics::coarseResidualPeakWord(D, L)] = scale[L];
        }
    }
    return stats;
}

std::vector<float> noisyPlane(int64_t n, float mean, float sigma, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(mean, sigma);
    std::vector<float> plane(static_cast<size_t>(n));
    for (float& v : plane) v = normal(random);
    return plane;
}

// A padded tile with exact-size buffers, so that the sanitizer sees every
// read or write outside them.
struct Tile {
    int64_t width, height;
    std::vector<float> input, output, noiseMap, bandImages;

    Tile(int64_t w, int64_t h, std::vector<float> in, float noiseLevel)
        : width(w),
          height(h),
          input(std::move(in)),
          output(size_t(w * h), -1.0f),
          noiseMap(size_t(2 * w * h), noiseLevel) {}

    void run(const TileCoreRect& core, const ChannelFilterParameters& p,
             const PlaneStatistics& stats, bool withBandImages = false) {
        if (withBandImages) bandImages.assign(size_t(4 * width * height), -1.0f);
        GrowingMemoryStack stack;
        filterChannelMultiscale(input.data(), output.data(), noiseMap.data(), width, height, core,
                                p, stats, withBandImages ? bandImages.data() : nullptr, stack);
        EXPECT_EQ(stack.frameDepth(), 0);
    }
    TileCoreRect whole() const { return {0, 0, width, height}; }
};

// Bands and low-pass residual of the plain pyramid definition.
struct ReferencePyramid {
    std::vector<reference::Plane> bands;
    std::vector<reference::Plane> expandedBands;  // at full resolution
    reference::Plane expandedResidual;

    ReferencePyramid(const std::vector<float>& input, int64_t w, int64_t h, int bandCount) {
        const PyramidLayout layout = computePyramidLayout(w, h);
        reference::Plane current(input.begin(), input.end());
        for (int j = 0; j < bandCount; ++j) {
            const int64_t lw = layout.widths[j], lh = layout.heights[j];
            const reference::Plane next =
                reference::decimate(reference::boxMean(current, lw, lh, 1), lw, lh);
            const reference::Plane up =
                reference::expand(next, layout.widths[j + 1], layout.heights[j + 1],
                                  layout.oddWidth[j], layout.oddHeight[j]);
            reference::Plane band(current.size());
            for (size_t i = 0; i < band.size(); ++i) band[i] = current[i] - up[i];
            bands.push_back(band);
            current = next;
        }
        for (int j = 0; j < bandCount; ++j) expandedBands.push_back(toFull(layout, bands[j], j));
        expandedResidual = toFull(layout, current, bandCount);
    }

    static reference::Plane toFull(const PyramidLayout& layout, reference::Plane x, int level) {
        for (int j = level; j > 0; --j) {
            x = reference::expand(x, layout.widths[j], layout.heights[j], layout.oddWidth[j - 1],
                                  layout.oddHeight[j - 1]);
        }
        return x;
    }
};

TEST(MultiscaleChannelFilterTest, AllAmountsZeroReturnTheInputBitExactWithoutScratch) {
    for (int64_t bandCount : {3, 4}) {
        std::vector<float> input = noisyPlane(127 * 93, 100.0f, 30.0f, 1);
        input[5] = -0.0f;
        input[6] = 1e-42f;  // denormal
        Tile tile(127, 93, input, 2.0f);
        ChannelFilterParameters p = zeroParameters(bandCount, 2);
        p.highResolution = 1;
        p.secondaryNoiseTest = 1;
        GrowingMemoryStack stack;
        filterChannelMultiscale(tile.input.data(), tile.output.data(), tile.noiseMap.data(), 127,
                                93, {20, 17, 90, 60}, p, statisticsPerLevel({1, 1, 1, 1}), nullptr,
                                stack);
        EXPECT_EQ(0, std::memcmp(tile.output.data(), input.data(), input.size() * sizeof(float)));
        EXPECT_EQ(stack.pooledBytes(GrowingMemoryStack::kHostPool), 0);
    }
}

TEST(MultiscaleChannelFilterTest, ZeroCorrectionsKeepTheInputAndBandImagesShowTheBands) {
    // Odd padded size: every expansion must reproduce the finer level's size.
    const int64_t w = 127, h = 93;
    const std::vector<float> input = noisyPlane(w * h, 120.0f, 25.0f, 2);
    Tile tile(w, h, input, 2.0f);
    ChannelFilterParameters p = zeroParameters(4, 2);
    p.highResolution = 1;
    tile.run({10, 12, 96, 70}, p, statisticsPerLevel({3, 2, 1, 1}), true);
    EXPECT_EQ(0, std::memcmp(tile.output.data(), input.data(), input.size() * sizeof(float)));

    const ReferencePyramid pyramid(input, w, h, 4);
    for (int k = 0; k < 4; ++k) {
        const float* image = tile.bandImages.data() + k * w * h;
        for (int64_t i = 0; i < w * h; ++i) {
            ASSERT_NEAR(image[i], 4 * pyramid.expandedBands[k][i] + 127.5, 2e-2)
                << "band " << k << " at " << i;
        }
    }
}

// With the isotropic rule, amount 1 and a huge noise scale every band
// coefficient counts as noise and is removed: the low-pass residual remains,
// in the core whatever the window, since the windows' margins cover the reach
// of the expansions.
TEST(MultiscaleChannelFilterTest, RemovingEveryBandLeavesTheLowPassResidualInTheCore) {
    const int64_t w = 127, h = 93;
    const std::vector<float> input = noisyPlane(w * h, 120.0f, 25.0f, 3);
    ChannelFilterParameters p = zeroParameters(4, 0);
    for (int bandCount : {3, 4}) {
        p.bandCount = bandCount;
        for (int k = 0; k < 4; ++k) p.reductionAmounts[k] = 1.0f;
        const ReferencePyramid pyramid(input, w, h, bandCount);
        const TileCoreRect cores[] = {
            {0, 0, w, h}, {20, 30, 60, 40}, {88, 122, 5, 5}, {92, 126, 1, 1}, {0, 0, 3, 2}};
        for (const TileCoreRect& core : cores) {
            Tile tile(w, h, input, 1000.0f);
            tile.run(core, p, statisticsPerLevel({1e6f, 1e6f, 1e6f, 1e6f}));
            for (int64_t r = core.row; r < core.row + core.height; ++r) {
                for (int64_t c = core.column; c < core.column + core.width; ++c) {
                    ASSERT_NEAR(tile.output[r * w + c], pyramid.expandedResidual[r * w + c], 2e-2)
                        << "bands " << bandCount << " core at " << core.row << "," << core.column
                        << " sample " << r << "," << c;
                }
            }
        }
    }
}

TEST(MultiscaleChannelFilterTest, ConstantInputComesBackUnchanged) {
    for (int64_t set = 0; set <= 2; ++set) {
        Tile tile(64, 48, std::vector<float>(64 * 48, 87.25f), 1.5f);
        tile.run({16, 16, 32, 16}, busyParameters(4, set), statisticsPerLevel({2, 1.5f, 1, 1}));
        for (float v : tile.output) ASSERT_NEAR(v, 87.25f, 1e-3) << "set " << set;
    }
}

// Noise of a known level: the band statistics are measured on the noise the
// way a profile holds them (99 % level of the 3 x 3 RMS of each band).
class NoisyTileTest : public testing::Test {
protected:
    static constexpr int64_t kSize = 160;
    static constexpr float kSigma = 4.0f;

    void SetUp() override {
        const std::vector<float> noise = noisyPlane(kSize * kSize, 0.0f, kSigma, 4);
        const ReferencePyramid pyramid(noise, kSize, kSize, 4);
        const PyramidLayout layout = computePyramidLayout(kSize, kSize);
        float peaks[4];
        for (int k = 0; k < 4; ++k) {
            const int64_t lw = layout.widths[k], lh = layout.heights[k];
            reference::Plane squares = pyramid.bands[k];
            for (double& v : squares) v *= v;
            std::vector<double> rms = reference::boxMean(squares, lw, lh, 1);
            for (double& v : rms) v = std::sqrt(v);
            std::sort(rms.begin(), rms.end());
            peaks[k] = float(rms[size_t(0.99 * double(rms.size()))]);
        }
        stats = statisticsPerLevel(peaks);
    }

    static double coreRms(const std::vector<float>& plane, float mean) {
        double sum = 0;
        for (int64_t r = 32; r < 128; ++r) {
            for (int64_t c = 32; c < 128; ++c) sum += std::pow(plane[r * kSize + c] - mean, 2);
        }
        return std::sqrt(sum / (96 * 96));
    }

    PlaneStatistics stats;
    const TileCoreRect core{32, 32, 96, 96};
};

TEST_F(NoisyTileTest, FlatNoiseIsMostlyRemovedAndAStepEdgeIsKept) {
    for (int64_t set = 0; set <= 2; ++set) {
        ChannelFilterParameters p = zeroParameters(4, set);
        for (int k = 0; k < 4; ++k) p.reductionAmounts[k] = 1.0f;
        p.secondaryNoiseTest = 1;

        Tile flat(kSize, kSize, noisyPlane(kSize * kSize, 128.0f, kSigma, 5), 1.0f);
        flat.run(core, p, stats);
        EXPECT_LT(coreRms(flat.output, 128.0f), 0.1 * kSigma) << "set " << set;

        std::vector<float> step(size_t(kSize * kSize));
        for (int64_t i = 0; i < kSize * kSize; ++i) step[i] = (i % kSize) < 80 ? 60.0f : 200.0f;
        Tile edge(kSize, kSize, step, 1.0f);
        edge.run(core, p, stats);
        double worst = 0;
        for (int64_t r = 32; r < 128; ++r) {
            for (int64_t c = 32; c < 128; ++c) {
                worst = std::max(
                    worst, double(std::fabs(edge.output[r * kSize + c] - step[r * kSize + c])));
            }
        }
        EXPECT_LT(worst, 0.02 * 140) << "set " << set;
    }
}

// Right and bottom leaves of 1 to 7 pixels (frame sizes such as 97 or 389)
// have a 40-pixel margin on one side only, so their coarse windows are a few
// samples wide; tiny planes have levels of one sample or none at all.
TEST(MultiscaleChannelFilterTest, EdgeTilesAndTinyPlanesStayInsideTheirBuffersAndFinite) {
    struct Case {
        int64_t width, height;
        TileCoreRect core;
    };
    std::vector<Case> cases;
    for (int64_t e = 1; e <= 7; ++e) {
        cases.push_back({40 + e, 40 + e, {40, 40, e, e}});  // bottom-right corner leaf
        cases.push_back({40 + e, 160, {40, 32, e, 96}});    // right-edge leaf
        cases.push_back({160, 40 + e, {32, 40, 96, e}});    // bottom-edge leaf
        cases.push_back({40 + e, 40 + 96 + e, {40, 40, e, 96 + e}});
    }
    for (int64_t size : {1, 2, 3, 5, 8, 9, 15, 16, 17, 24, 31}) {
        cases.push_back({size, size, {0, 0, size, size}});
        cases.push_back({size, 40, {0, 0, size, 40}});
    }
    for (const Case& c : cases) {
        for (int64_t set = 0; set <= 2; ++set) {
            std::vector<float> input =
                noisyPlane(c.width * c.height, 128.0f, 6.0f, uint32_t(c.width));
            Tile tile(c.width, c.height, input, 1.3f);
            tile.run(c.core, busyParameters(4, set), statisticsPerLevel({3, 2, 1.5f, 1}), true);
            const auto finite = [](float v) { return std::isfinite(v); };
            ASSERT_TRUE(std::all_of(tile.output.begin(), tile.output.end(), finite))
                << c.width << " x " << c.height << " set " << set;
            ASSERT_TRUE(std::all_of(tile.bandImages.begin(), tile.bandImages.end(), finite));
        }
    }
}

}  // namespace
}  // namespace lumora
