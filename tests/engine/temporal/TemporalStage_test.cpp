#include "engine/temporal/TemporalStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/SimdPaths.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/scheduling/TileTree.h"
#include "support/FilterFixture.h"

namespace lumora {
namespace {

using testing_support::addGaussianNoise;
using testing_support::FilterFixture;
using testing_support::loadPlanes;
using testing_support::psnr;
using testing_support::RgbPlanes;
using testing_support::storePlanes;

const float kSigma[3] = {8.0f, 8.0f, 8.0f};
constexpr int64_t kWidth = 150;
constexpr int64_t kHeight = 100;

// Runs the CPU stage alone on the calling thread, with neighbours the test
// puts in place of the compensated ones.
class TemporalStageTest : public ::testing::TestWithParam<SampleType> {
protected:
    TemporalStageTest() : f(cmLumaRec601, kSigma) {
        temporal.temporalRadius = 1;
        temporal.thresholdFactor = 1.0f;
        f.engine.setTemporalSettings(&temporal);
        f.engine.buildNoiseTables(1.0f, 1.0f, 1.0f);
        f.engine.deriveParameters(0.0f);
        f.makeImages(kWidth, kHeight, GetParam());
        for (int j = 0; j < 2; ++j) f.engine.compensatedNeighbours[j] = new Image;
    }

    // The neighbour j shows these planes; a null picture excludes it.
    void setNeighbour(int j, const RgbPlanes* picture) {
        f.engine.excludedNeighbours[j] = picture == nullptr ? 1 : 0;
        if (picture != nullptr)
            storePlanes(*picture, GetParam(), *f.engine.compensatedNeighbours[j]);
    }

    void run() {
        tree.configure(kWidth, kHeight, kTemporalTileSize, kTemporalTileSize, kTemporalTileBorder,
                       0, 0, kWidth, kHeight, false);
        tree.beginPass(0, 1);
        destination.create(kWidth, kHeight, GetParam() == stUInt8 ? stUInt8 : stFloat, false, false,
                           false);
        map.assign(size_t(kWidth * kHeight), -1.0f);
        f.engine.runTemporalStage(&f.noisyImage, &destination, map.data(), &tree, &stack);
        EXPECT_EQ(stack.frameDepth(), 0);
    }

    double meanMap() const {
        double sum = 0.0;
        for (float v : map) sum += v;
        return sum / double(map.size());
    }

    FilterFixture f;
    TemporalSettings temporal;
    DynamicTileTree tree;
    GrowingMemoryStack stack;
    Image destination;
    std::vector<float> map;
};

TEST_P(TemporalStageTest, WithoutUsableNeighboursTheSourceComesThrough) {
    setNeighbour(0, nullptr);
    setNeighbour(1, nullptr);
    run();
    const RgbPlanes out = loadPlanes(destination);
    for (int p = 0; p < 3; ++p) ASSERT_EQ(out.planes[p], f.noisy.planes[p]) << p;
    for (float v : map) ASSERT_EQ(v, 1.0f);
}

TEST_P(TemporalStageTest, AnIdenticalNeighbourCountsFully) {
    Image::copyFrom(*f.engine.compensatedNeighbours[0], f.noisyImage);
    setNeighbour(1, nullptr);
    run();
    const RgbPlanes out = loadPlanes(destination);
    for (int p = 0; p < 3; ++p) ASSERT_EQ(out.planes[p], f.noisy.planes[p]) << p;
    for (float v : map) ASSERT_EQ(v, 2.0f);
}

TEST_P(TemporalStageTest, NeighboursWithOtherNoiseAreAveragedIn) {
    const RgbPlanes other1 = addGaussianNoise(f.clean, kSigma, 501);
    const RgbPlanes other2 = addGaussianNoise(f.clean, kSigma, 502);
    setNeighbour(0, &other1);
    setNeighbour(1, &other2);
    run();
    // Three frames of independent noise: up to 4.8 dB better.
    EXPECT_GT(psnr(loadPlanes(destination), f.clean), psnr(f.noisy, f.clean) + 3.0);
    EXPECT_GT(meanMap(), 2.4);
    for (float v : map) ASSERT_TRUE(v >= 1.0f && v <= 3.0f) << v;
}

TEST_P(TemporalStageTest, ADifferentPictureIsLeftOut) {
    // The scene upside down: structure everywhere it differs.
    RgbPlanes flipped = f.noisy;
    for (int p = 0; p < 3; ++p) {
        for (int64_t y = 0; y < kHeight; ++y) {
            for (int64_t x = 0; x < kWidth; ++x) {
                flipped.planes[p][size_t(y * kWidth + x)] =
                    f.noisy.planes[p][size_t((kHeight - 1 - y) * kWidth + x)];
            }
        }
    }
    setNeighbour(0, &flipped);
    setNeighbour(1, nullptr);
    run();
    EXPECT_LT(meanMap(), 1.1);
    // No ghost of the other picture: at most a faint trace where it agreed.
    EXPECT_GT(psnr(loadPlanes(destination), f.noisy), 40.0);
}

// The vector paths promise the same bits; 150 x 100 has tiles of every
// width remainder the kernels finish one sample at a time.
TEST_P(TemporalStageTest, EveryVectorPathGivesTheSameFrame) {
    const RgbPlanes other1 = addGaussianNoise(f.clean, kSigma, 503);
    const RgbPlanes other2 = addGaussianNoise(f.clean, kSigma, 504);
    setNeighbour(0, &other1);
    setNeighbour(1, &other2);
    std::vector<RgbPlanes> frames;
    std::vector<std::vector<float>> maps;
    forEachSimdPath([&] {
        run();
        frames.push_back(loadPlanes(destination));
        maps.push_back(map);
    });
    for (size_t k = 1; k < frames.size(); ++k) {
        for (int p = 0; p < 3; ++p) EXPECT_EQ(frames[k].planes[p], frames[0].planes[p]) << p;
        EXPECT_EQ(maps[k], maps[0]);
    }
}

TEST_P(TemporalStageTest, AbortStopsBeforeTheFirstTile) {
    setNeighbour(0, nullptr);
    setNeighbour(1, nullptr);
    f.engine.requestAbort();
    EXPECT_THROW(run(), ProcessingError);
    EXPECT_EQ(stack.frameDepth(), 0);
    EXPECT_EQ(tree.takeTile(0), tree.leafLevel().first) << "the first tile is still pending";
}

INSTANTIATE_TEST_SUITE_P(SampleTypes, TemporalStageTest,
                         ::testing::Values(stUInt8, stUInt16, stFloat));

TEST(TemporalStageBoundsTest, FullSixteenBitSamplesReachTheTopOfTheWorkingRange) {
    FilterFixture f(cmLumaRec601, kSigma);
    TemporalSettings temporal;
    temporal.temporalRadius = 1;
    temporal.thresholdFactor = 1.0f;
    f.engine.setTemporalSettings(&temporal);
    f.engine.buildNoiseTables(1.0f, 1.0f, 1.0f);
    f.engine.deriveParameters(0.0f);
    Image white;
    white.create(64, 48, stUInt16, false, false, false);
    for (int p = 0; p < 3; ++p) {
        auto* samples = static_cast<uint16_t*>(white.planes[p]);
        std::fill(samples, samples + 64 * 48, uint16_t(65535));
    }
    f.engine.compensatedNeighbours[0] = new Image;
    f.engine.compensatedNeighbours[1] = new Image;
    Image::copyFrom(*f.engine.compensatedNeighbours[0], white);
    f.engine.excludedNeighbours[1] = 1;
    DynamicTileTree tree;
    tree.configure(64, 48, kTemporalTileSize, kTemporalTileSize, kTemporalTileBorder, 0, 0, 64, 48,
                   false);
    tree.beginPass(0, 1);
    Image destination;
    destination.create(64, 48, stFloat, false, false, false);
    std::vector<float> map(64 * 48);
    GrowingMemoryStack stack;
    f.engine.runTemporalStage(&white, &destination, map.data(), &tree, &stack);
    for (int p = 0; p < 3; ++p) {
        const auto* out = static_cast<const float*>(destination.planes[p]);
        for (int64_t i = 0; i < 64 * 48; ++i) ASSERT_EQ(out[i], 255.0f);
    }
    for (float v : map) ASSERT_EQ(v, 2.0f);
}

// Each colour-difference channel judges its difference against its own
// plane's low-pass noise, not against the luma's or the other one's.
TEST(TemporalStageStatisticsTest, ColourDifferencesUseTheirOwnPlaneStatistics) {
    const float sigma[3] = {4.0f, 4.0f, 4.0f};
    FilterFixture f(cmRgb, sigma);  // model channels are R, G and B themselves
    PlaneStatistics* stats = &f.profile.analysis.planeStats[3];
    const int low = PlaneStatistics::bandPeakWord(3);
    stats[0][low] = 0.05f;
    stats[1][low] = 10.0f;
    stats[2][low] = 20.0f;
    f.profile.updateChecksum();
    TemporalSettings temporal;
    temporal.temporalRadius = 1;
    temporal.thresholdFactor = 1.0f;
    f.engine.setTemporalSettings(&temporal);
    f.engine.buildNoiseTables(1.0f, 1.0f, 1.0f);
    f.engine.deriveParameters(0.0f);
    f.makeImages(kWidth, kHeight, stFloat);
    for (int j = 0; j < 2; ++j) f.engine.compensatedNeighbours[j] = new Image;
    f.engine.excludedNeighbours[1] = 1;

    // Weight of the channel's cell means d against (9.05 x peak): full up to
    // 0.75 of it, none from 1.25 of it on. G's own limit is 90.5, B's 181.
    struct Case {
        const char* what;
        float offsetG, offsetB;
        bool counts;
    };
    const Case cases[] = {
        {"G shifted well within its noise", 60.0f, 0.0f, true},
        {"G shifted beyond its noise", 120.0f, 0.0f, false},
        {"B shifted within its noise, beyond G's", 0.0f, 130.0f, true},
    };
    for (const Case& c : cases) {
        RgbPlanes shifted = f.noisy;
        for (float& v : shifted.planes[1]) v += c.offsetG;
        for (float& v : shifted.planes[2]) v += c.offsetB;
        storePlanes(shifted, stFloat, *f.engine.compensatedNeighbours[0]);
        DynamicTileTree tree;
        tree.configure(kWidth, kHeight, kTemporalTileSize, kTemporalTileSize, kTemporalTileBorder,
                       0, 0, kWidth, kHeight, false);
        tree.beginPass(0, 1);
        Image destination;
        destination.create(kWidth, kHeight, stFloat, false, false, false);
        std::vector<float> map(size_t(kWidth * kHeight), -1.0f);
        GrowingMemoryStack stack;
        f.engine.runTemporalStage(&f.noisyImage, &destination, map.data(), &tree, &stack);
        double sum = 0.0;
        for (float v : map) sum += v;
        const double mean = sum / double(map.size());
        if (c.counts) {
            EXPECT_GT(mean, 1.99) << c.what;
        } else {
            EXPECT_LT(mean, 1.01) << c.what;
        }
    }
}

}  // namespace
}  // namespace lumora
