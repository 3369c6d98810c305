#include "engine/spatial/SpatialStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/scheduling/ImageFilterJobs.h"
#include "engine/scheduling/TileTree.h"
#include "support/FilterFixture.h"

namespace lumora {
namespace {

using testing_support::FilterFixture;
using testing_support::loadPlanes;
using testing_support::psnr;
using testing_support::RgbPlanes;
using testing_support::storePlanes;

const float kSigma[3] = {10.0f, 8.0f, 12.0f};

// Runs the CPU stage alone on the calling thread over a fresh tree.
class SpatialStageTest : public ::testing::Test {
protected:
    void prepare(FilterFixture& f, const Image& source) {
        f.engine.buildNoiseTables(1.0f, 1.0f, 1.0f);
        f.engine.deriveParameters(0.0f);
        tree.configure(source.width, source.height, 96, 96,
                       f.settings.veryLowFrequency != 0 ? 32 : 16, 0, 0, source.width,
                       source.height, false);
        tree.beginPass(0, 1);
    }

    void run(FilterFixture& f, const Image& source, Image& destination, SampleType type,
             const float* weightMap = nullptr, Image* b1 = nullptr, Image* b2 = nullptr,
             Image* b3 = nullptr) {
        prepare(f, source);
        destination.create(source.width, source.height, type, source.singleBuffer != 0, false,
                           false);
        for (Image* band : {b1, b2, b3}) {
            if (band != nullptr)
                band->create(source.width, source.height, type, false, false, false);
        }
        f.engine.runSpatialStage(&source, &destination, weightMap, b1, b2, b3, &tree, &stack);
        EXPECT_EQ(stack.frameDepth(), 0);
    }

    DynamicTileTree tree;
    GrowingMemoryStack stack;
};

TEST(TemporalNoiseFactorTest, FollowsTheAccumulatedWeight) {
    // Two rows of three samples out of a map with a row length of four.
    const float weights[8] = {1.0f, 3.0f, 0.5f, -7.0f, 2.0f, 5.0f, 1.0f, -7.0f};
    float factor[6];
    computeTemporalNoiseFactor(weights, 4, factor, 3, 2);
    const float used[6] = {1.0f, 3.0f, 0.5f, 2.0f, 5.0f, 1.0f};
    for (int i = 0; i < 6; ++i) {
        const double expected = 1.0 / std::sqrt(std::fabs(1.5056179 * used[i] - 0.50561786));
        EXPECT_NEAR(factor[i], expected, expected * 1e-3) << i;
    }
}

TEST_F(SpatialStageTest, TreeWithoutPendingTilesLeavesTheDestinationAlone) {
    FilterFixture f(cmLumaRec601, kSigma);
    f.makeImages(120, 80, stUInt8);
    prepare(f, f.noisyImage);
    while (tree.takeTile(0) != nullptr) {
    }
    Image destination;
    destination.create(120, 80, stUInt8, false, false, false);
    destination.clear();
    f.engine.runSpatialStage(&f.noisyImage, &destination, nullptr, nullptr, nullptr, nullptr, &tree,
                             &stack);
    EXPECT_EQ(stack.frameDepth(), 0);
    const RgbPlanes out = loadPlanes(destination);
    for (const auto& plane : out.planes) {
        for (float v : plane) ASSERT_EQ(v, 0.0f);
    }
    EXPECT_EQ(f.engine.progress(), 0.0f);
}

TEST_F(SpatialStageTest, AbortBeforeTheFirstTileTakesNone) {
    FilterFixture f(cmLumaRec601, kSigma);
    f.makeImages(120, 80, stUInt8);
    prepare(f, f.noisyImage);
    f.engine.requestAbort();
    Image destination;
    destination.create(120, 80, stUInt8, false, false, false);
    try {
        f.engine.runSpatialStage(&f.noisyImage, &destination, nullptr, nullptr, nullptr, nullptr,
                                 &tree, &stack);
        FAIL() << "no abort";
    } catch (ProcessingError e) {
        EXPECT_EQ(e, peAborted);
    }
    EXPECT_EQ(stack.frameDepth(), 0);
    EXPECT_EQ(tree.takeTile(0), tree.leafLevel().first) << "the first tile is still pending";
}

TEST_F(SpatialStageTest, UnitTemporalWeightsChangePracticallyNothing) {
    FilterFixture f(cmLumaRec601, kSigma);
    f.makeImages(150, 110, stFloat);
    Image plain, weighted;
    run(f, f.noisyImage, plain, stFloat);
    const std::vector<float> ones(150 * 110, 1.0f);
    run(f, f.noisyImage, weighted, stFloat, ones.data());
    // The factors carry the reciprocal square root's estimate error; only
    // where two directions were nearly equally strong may the choice flip.
    const RgbPlanes a = loadPlanes(plain), b = loadPlanes(weighted);
    double sum = 0.0;
    int64_t changed = 0, count = 0;
    for (int p = 0; p < 3; ++p) {
        for (size_t i = 0; i < a.planes[p].size(); ++i) {
            const double d = std::fabs(a.planes[p][i] - b.planes[p][i]);
            sum += d;
            changed += d > 0.05 ? 1 : 0;
            ++count;
        }
    }
    EXPECT_LT(sum / double(count), 0.005);
    EXPECT_LT(double(changed) / double(count), 0.005);
}

TEST_F(SpatialStageTest, GreySourceKeepsTheFilteredPlane) {
    for (int32_t model : {cmRgb, cmLumaRec601, cmLumaMean}) {
        FilterFixture f(model, kSigma, true);
        f.makeImages(150, 110, stUInt8);
        RgbPlanes greyNoisy = f.noisy;
        greyNoisy.planes[1] = greyNoisy.planes[2] = greyNoisy.planes[0];
        RgbPlanes greyClean = f.clean;
        greyClean.planes[1] = greyClean.planes[2] = greyClean.planes[0];
        Image source, destination;
        storePlanes(greyNoisy, stUInt8, source, true);
        run(f, source, destination, stUInt8);
        EXPECT_EQ(destination.planes[0], destination.planes[2]);
        const double before = psnr(loadPlanes(source), greyClean);
        const double after = psnr(loadPlanes(destination), greyClean);
        EXPECT_GT(after, before + 4.0) << "model " << model;
    }
}

TEST_F(SpatialStageTest, GreySourceGivesEveryRequestedBandImageTheSameBands) {
    FilterFixture f(cmLumaRec601, kSigma);
    f.makeImages(130, 100, stUInt8);
    Image source;
    storePlanes(f.noisy, stUInt8, source, true);
    Image destination, b1, b2, b3;
    run(f, source, destination, stUInt8, nullptr, &b1, &b2, &b3);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(std::memcmp(b1.planes[p], b2.planes[p], 130 * 100), 0) << p;
        EXPECT_EQ(std::memcmp(b1.planes[p], b3.planes[p], 130 * 100), 0) << p;
    }
    // Without the first band image, the one requested still gets channel 0's bands.
    Image alone;
    run(f, source, destination, stUInt8, nullptr, nullptr, &alone, nullptr);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(std::memcmp(b1.planes[p], alone.planes[p], 130 * 100), 0) << p;
    }
}

TEST_F(SpatialStageTest, BandImagesShowTheThreeFinestBands) {
    FilterFixture f(cmLumaRec601, kSigma);
    f.settings.veryLowFrequency = 1;
    f.makeImages(140, 100, stFloat);
    Image destination, bands;
    run(f, f.noisyImage, destination, stFloat, nullptr, &bands);
    const RgbPlanes b = loadPlanes(bands);
    for (int p = 0; p < 3; ++p) {
        double sum = 0.0, spread = 0.0;
        for (float v : b.planes[p]) {
            ASSERT_TRUE(std::isfinite(v));
            sum += v;
            spread += std::fabs(v - 127.5f);
        }
        const double n = double(b.planes[p].size());
        EXPECT_NEAR(sum / n, 127.5, 2.0) << "band " << p << " centred on mid grey";
        EXPECT_GT(spread / n, 0.1) << "band " << p << " holds structure";
    }
}

// Tiles and dither do not depend on the thread that takes them. The stacks
// persist across the passes, as a video engine's do.
TEST_F(SpatialStageTest, PassOutputIsTheSameForEveryThreadCount) {
    FilterFixture f(cmLumaRec601, kSigma);
    f.makeImages(200, 97, stUInt16);
    prepare(f, f.noisyImage);
    const auto stacks = std::make_unique<GrowingMemoryStack[]>(FilterEngine::kMaxThreads);
    SpatialPassArguments arguments;
    arguments.source = &f.noisyImage;
    Image reference;
    for (int64_t threads = 32; threads >= 1; --threads) {
        cpuThreadCount = threads;
        Image filtered;
        filtered.create(200, 97, stUInt16, false, false, false);
        arguments.destination = &filtered;
        ASSERT_TRUE(runSpatialPass(f.engine, arguments, tree, stacks.get()));
        if (threads == 32) {
            Image::copyFrom(reference, filtered);
            continue;
        }
        for (int p = 0; p < 3; ++p) {
            ASSERT_EQ(std::memcmp(filtered.planes[p], reference.planes[p], 200 * 97 * 2), 0)
                << threads << " threads, plane " << p;
        }
    }
}

// Fills the memory the stack will hand out next with one value.
void poison(GrowingMemoryStack& stack, float value) {
    constexpr int64_t kBytes = int64_t(16) << 20;
    float* block = nullptr;
    MemoryStackFrame frame(&stack);
    frame.push(0x504F4953, {{block, kBytes}});
    std::fill_n(block, kBytes / int64_t(sizeof(float)), value);
}

// With the very low frequency band on, all four bands are filtered with
// noise maps of all four levels: nothing of the result may come from what
// the scratch memory held before.
TEST_F(SpatialStageTest, FourBandsUseFourComputedNoiseMapLevels) {
    FilterFixture f(cmLumaRec601, kSigma);
    f.settings.veryLowFrequency = 1;
    for (int k = 0; k < 3; ++k) f.settings.reductionAmounts[k] = 0.0f;
    f.settings.reductionAmounts[3] = 1.0f;
    for (float& amount : f.settings.sharpeningAmounts) amount = 0.0f;
    f.makeImages(200, 150, stFloat);
    ASSERT_EQ(spatialTileBorder(f.settings), 32);
    std::vector<RgbPlanes> results;
    for (float garbage : {0.0f, 1e6f, -3.0f}) {
        poison(stack, garbage);
        Image filtered;
        run(f, f.noisyImage, filtered, stFloat);
        results.push_back(loadPlanes(filtered));
    }
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(results[1].planes[p], results[0].planes[p]) << "plane " << p;
        EXPECT_EQ(results[2].planes[p], results[0].planes[p]) << "plane " << p;
        EXPECT_NE(results[0].planes[p], f.noisy.planes[p]) << "band 3 of plane " << p;
    }
    // Removing the coarsest band's noise brings the picture closer.
    EXPECT_GT(psnr(results[0], f.clean), psnr(f.noisy, f.clean));
}

TEST(SpatialTileBorderTest, TheVeryLowFrequencyBandNeedsTheWiderBorder) {
    FilterSettings settings = defaultFilterSettings[cmLumaRec601];
    const struct {
        int32_t veryLowFrequency;
        int64_t border;
    } cases[] = {{0, 16}, {1, 32}, {2, 32}};
    for (const auto& c : cases) {
        settings.veryLowFrequency = c.veryLowFrequency;
        EXPECT_EQ(spatialTileBorder(settings), c.border) << c.veryLowFrequency;
    }
}

}  // namespace
}  // namespace lumora
