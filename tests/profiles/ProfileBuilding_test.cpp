#include "profiles/ProfileBuilding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/NoiseSampleCodec.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/image/Image.h"
#include "profiles/BandNoiseMeasurement.h"
#include "profiles/BlockStatistics.h"
#include "profiles/NoiseLevelTableEdits.h"
#include "profiles/ProfileFile.h"
#include "profiles/ProfileTestSupport.h"
#include "support/SyntheticNoise.h"

namespace lumora {
namespace {

using PS = PlaneStatistics;
using testing_support::RgbPlanes;

// A uniform RGB area of the given means with white Gaussian noise.
void makeNoiseArea(Image& out, int64_t width, int64_t height, float mean, float sigma,
                   uint32_t seed, SampleType type = stUInt8) {
    RgbPlanes flat{width, height, {}};
    for (auto& plane : flat.planes) plane.assign(size_t(width * height), mean);
    const float sigmas[3] = {sigma, 1.2f * sigma, 0.8f * sigma};
    testing_support::storePlanes(testing_support::addGaussianNoise(flat, sigmas, seed), type, out);
}

bool sameAnalysis(const NoiseProfile& a, const NoiseProfile& b) {
    return std::memcmp(&a.analysis, &b.analysis, sizeof(ProfileAnalysis)) == 0;
}

bool sameTables(const NoiseProfile& a, const NoiseProfile& b) {
    return std::memcmp(a.levelTables.tables, b.levelTables.tables, sizeof(a.levelTables.tables)) ==
           0;
}

// Stops the operation at the given poll.
class StopAtPoll : public TerminateNotifier {
public:
    explicit StopAtPoll(int poll) : remaining_(poll) {}
    bool isTerminated() override { return --remaining_ <= 0; }

private:
    int remaining_;
};

class ProfileBuildingTest : public ::testing::Test {
protected:
    ProfileBuildingTest() { engine.setNoiseProfile(&profile); }

    // The profile as built from a cropped copy of the area's top-left part.
    NoiseProfile builtFromCrop(const Image& area, int64_t width, int64_t height) {
        Image crop;
        EXPECT_TRUE(area.cropTo(0, 0, width, height, crop, area.sampleType));
        NoiseProfile other;
        FilterEngine otherEngine;
        otherEngine.setNoiseProfile(&other);
        EXPECT_TRUE(buildNoiseProfile(otherEngine, crop, true));
        return other;
    }

    NoiseProfile profile;
    FilterEngine engine;
};

TEST(CalibrationFloorTest, IsMeasuredOnceAndStaysTheSame) {
    const BlockStatistics& floor = calibrationFloor();
    EXPECT_EQ(&floor, &calibrationFloor());
    for (int x = 0; x < BlockStatistics::kWords; ++x) {
        // A 32 x 32 block spreads its amplitudes over 4 averagings at level 0
        // and 3 at level 1; the later spreads are never compared.
        const bool compared = !(x >= 21 && x <= 24) && !(x >= 28 && x <= 32);
        EXPECT_TRUE(std::isfinite(floor[x])) << x;
        if (compared) {
            EXPECT_GT(floor[x], 0.0f) << x;
        } else {
            EXPECT_EQ(floor[x], 0.0f) << x;
        }
    }
}

TEST_F(ProfileBuildingTest, BuildsEveryAnalysisValueAndTheReferenceLevel) {
    Image area;
    makeNoiseArea(area, 128, 96, 100.0f, 6.0f, 1);
    engine.requestAbort();  // a stale abort from an earlier operation
    ASSERT_TRUE(buildNoiseProfile(engine, area, true));

    EXPECT_NEAR(engine.progress(), 1.0f, 1e-5f);
    const ProfileAnalysis& a = profile.analysis;
    EXPECT_EQ(a.built, 1);
    EXPECT_EQ(a.areaClass, 3);
    for (int k = 0; k < 6; ++k) {
        for (int L = 0; L < 4; ++L) EXPECT_GT(a.planeStats[k][PS::bandPeakWord(L)], 0.0f);
        EXPECT_GT(a.planeStats[k][PS::directionalPeakWord(1, 0, 3)], 0.0f);
        EXPECT_GT(a.planeStats[k][PS::coarseResidualPeakWord(2, 3)], 0.0f);
    }
    // G carries 1.2 times, B 0.8 times the noise of R.
    const float r = a.planeStats[0][PS::bandMeanWord(0)];
    EXPECT_NEAR(a.planeStats[1][PS::bandMeanWord(0)] / r, 1.2, 0.05);
    EXPECT_NEAR(a.planeStats[2][PS::bandMeanWord(0)] / r, 0.8, 0.05);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(a.planeMeans[c], 100.0f, 0.5f);
        EXPECT_EQ(a.clipped[c], 0);
        for (int x = 0; x < BlockStatistics::kWords; ++x) {
            EXPECT_GE(a.blockStats[c][x], calibrationFloor()[x]);
        }
        const NoiseLevelEntry& e = profile.levelTables.tables[c][brightnessBin(100.0f)];
        EXPECT_EQ(e.level, 1.0f);
        EXPECT_EQ(e.measurementCount, 1);
    }
    Image sample;
    ASSERT_TRUE(profile.decodeNoiseSample(sample));
    ASSERT_EQ(sample.width, 128);
    ASSERT_EQ(sample.height, 96);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(std::memcmp(sample.planes[c], area.planes[c], 128 * 96), 0);
    }
}

TEST_F(ProfileBuildingTest, BuildingTwiceGivesTheSameProfile) {
    Image area;
    makeNoiseArea(area, 64, 48, 60.0f, 4.0f, 2);
    ASSERT_TRUE(buildNoiseProfile(engine, area, true));
    const NoiseProfile first = profile;
    ASSERT_TRUE(buildNoiseProfile(engine, area, true));
    EXPECT_TRUE(sameAnalysis(first, profile));
    EXPECT_TRUE(sameTables(first, profile));
    EXPECT_EQ(first.checksum, profile.checksum);
    NoiseProfile recomputed = profile;
    recomputed.updateChecksum();
    EXPECT_EQ(recomputed.checksum, profile.checksum) << "the checksum covers the area class";
}

// One whole block measures like the area itself: every tolerance is the floor.
TEST_F(ProfileBuildingTest, AreaOfOneBlockHasTheFloorAsTolerances) {
    Image area;
    makeNoiseArea(area, 32, 32, 128.0f, 5.0f, 3);
    ASSERT_TRUE(buildNoiseProfile(engine, area, true));
    for (int c = 0; c < 3; ++c) {
        for (int x = 0; x < BlockStatistics::kWords; ++x) {
            EXPECT_EQ(profile.analysis.blockStats[c][x], calibrationFloor()[x]) << c << " " << x;
        }
    }
}

TEST(BlockStatisticsTest, PlanesWithoutAWholeBlockAreRefused) {
    GrowingMemoryStack stack;
    const std::vector<float> plane(64 * 64, 10.0f);
    PlaneStatistics stats;
    measureBandNoise(plane.data(), 64, 64, stats, 4, -1, stack);
    for (const auto& size : {std::pair<int64_t, int64_t>{31, 64}, {64, 20}, {0, 0}}) {
        BlockStatistics out;
        out[7] = 42.0f;
        EXPECT_FALSE(
            computeBlockStatistics(plane.data(), size.first, size.second, stats, out, stack));
        EXPECT_EQ(out[7], 42.0f);
    }
    BlockStatistics out;
    EXPECT_TRUE(computeBlockStatistics(plane.data(), 64, 64, stats, out, stack));
    EXPECT_EQ(stack.frameDepth(), 0);
}

// Larger areas are measured and stored by their top-left 256 x 256 pixels:
// the line tables hold every plane and the saved profile reads back.
TEST_F(ProfileBuildingTest, LargeAreaIsCappedSoThatTheSavedProfileLoads) {
    Image area;
    makeNoiseArea(area, 600, 300, 128.0f, 40.0f, 4, stUInt16);
    ASSERT_TRUE(buildNoiseProfile(engine, area, true));
    EXPECT_EQ(profile.sampleWidth, 256);
    EXPECT_EQ(profile.sampleHeight, 256);
    EXPECT_EQ(profile.analysis.areaClass, 4);
    EXPECT_TRUE(sameAnalysis(profile, builtFromCrop(area, 256, 256)));

    std::vector<uint8_t> block(2 << 20);
    int64_t size = 0;
    ASSERT_EQ(profile.saveToBuffer(block.data(), int64_t(block.size()), &size, true), 0);
    NoiseProfile loaded;
    ASSERT_EQ(loaded.loadFromBuffer(block.data(), size, nullptr), 0);
    ASSERT_EQ(loaded.hasNoiseSample, 1);
    EXPECT_EQ(loaded.sampleWidth, 256);
    for (int c = 0; c < 3; ++c) {
        EXPECT_LE(uint32_t(loaded.samplePlaneSizes[c]), kMaxSamplePlaneBytes);
    }
}

TEST_F(ProfileBuildingTest, RebuildMeasuresTheStoredSampleAndKeepsTheTables) {
    Image area;
    makeNoiseArea(area, 300, 200, 90.0f, 7.0f, 5);
    ASSERT_TRUE(buildNoiseProfile(engine, area, true));
    EXPECT_EQ(profile.sampleWidth, 256);
    EXPECT_EQ(profile.sampleHeight, 200);
    const NoiseProfile built = profile;
    setLevel(profile.levelTables.tables[1][6], 2.5f);
    const NoiseProfile edited = profile;

    ASSERT_TRUE(rebuildProfileFromSample(engine));
    EXPECT_TRUE(sameAnalysis(built, profile));
    EXPECT_TRUE(sameTables(edited, profile));
    EXPECT_EQ(profile.sampleWidth, 256);
    EXPECT_EQ(profile.sampleHeight, 200);
}

// Only a damaged or foreign file holds such samples; the rebuild fails
// instead of reading past them, and leaves the profile alone.
TEST_F(ProfileBuildingTest, RebuildRefusesUnusableSamples) {
    Image area;
    makeNoiseArea(area, 64, 64, 120.0f, 5.0f, 6);
    ASSERT_TRUE(buildNoiseProfile(engine, area, true));

    fixtures::setSample(profile, 20, 20);
    NoiseProfile before = profile;
    EXPECT_FALSE(rebuildProfileFromSample(engine));
    EXPECT_TRUE(sameAnalysis(before, profile));
    EXPECT_EQ(profile.sampleWidth, 20);

    fixtures::setSample(profile, 64, 31);
    EXPECT_FALSE(rebuildProfileFromSample(engine));

    fixtures::setSample(profile, 64, 64, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    EXPECT_FALSE(rebuildProfileFromSample(engine)) << "a corrupt stream";

    profile.releaseNoiseSample();
    EXPECT_FALSE(rebuildProfileFromSample(engine));
}

TEST_F(ProfileBuildingTest, AbortedOperationsLeaveTheProfileUntouched) {
    Image area;
    makeNoiseArea(area, 64, 64, 120.0f, 5.0f, 7);
    ASSERT_TRUE(buildNoiseProfile(engine, area, true));
    const NoiseProfile before = profile;
    Image other;
    makeNoiseArea(other, 48, 48, 30.0f, 9.0f, 8);
    for (int poll : {1, 6}) {
        StopAtPoll stop(poll);
        engine.terminateNotifier = &stop;
        EXPECT_FALSE(buildNoiseProfile(engine, other, true)) << poll;
        EXPECT_TRUE(sameAnalysis(before, profile));
        EXPECT_TRUE(sameTables(before, profile));
        EXPECT_EQ(before.checksum, profile.checksum);
        EXPECT_EQ(engine.abortFlag.load(), 1);
    }
    for (int poll : {1, 3}) {
        StopAtPoll stop(poll);
        engine.terminateNotifier = &stop;
        GrowingMemoryStack stack;
        EXPECT_FALSE(fineTuneProfile(engine, other, stack));
        EXPECT_TRUE(sameTables(before, profile));
        EXPECT_EQ(profile.levelTables.undoAvailable, 0);
    }
    engine.terminateNotifier = nullptr;
}

TEST_F(ProfileBuildingTest, UnusableAreasAreRefused) {
    Image small;
    makeNoiseArea(small, 31, 64, 120.0f, 5.0f, 9);
    EXPECT_FALSE(buildNoiseProfile(engine, small, true));
    EXPECT_EQ(profile.analysis.built, 0);

    Image withNan;
    makeNoiseArea(withNan, 40, 40, 120.0f, 5.0f, 10, stFloat);
    static_cast<float*>(withNan.planes[1])[77] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(buildNoiseProfile(engine, withNan, true));
    EXPECT_EQ(profile.analysis.built, 0);

    GrowingMemoryStack stack;
    Image area;
    makeNoiseArea(area, 40, 40, 120.0f, 5.0f, 11);
    EXPECT_FALSE(fineTuneProfile(engine, area, stack)) << "the profile is not built";

    FilterEngine withoutProfile;
    EXPECT_FALSE(buildNoiseProfile(withoutProfile, area, true));
    EXPECT_FALSE(rebuildProfileFromSample(withoutProfile));
    EXPECT_FALSE(fineTuneProfile(withoutProfile, area, stack));
}

TEST_F(ProfileBuildingTest, FineTuningASmallAreaUsesOneLevel) {
    Image area;
    makeNoiseArea(area, 64, 64, 128.0f, 5.0f, 12);
    ASSERT_TRUE(buildNoiseProfile(engine, area, true));
    Image dark;
    makeNoiseArea(dark, 20, 20, 40.0f, 3.0f, 13);
    GrowingMemoryStack stack;
    ASSERT_TRUE(fineTuneProfile(engine, dark, stack));
    EXPECT_NEAR(engine.progress(), 1.0f, 1e-5f);
    EXPECT_EQ(profile.levelTables.undoAvailable, 1);

    std::vector<float> planes[3];
    for (auto& p : planes) p.resize(20 * 20);
    dark.toFloatPlanes(planes[0].data(), planes[1].data(), planes[2].data());
    float means[3];
    dark.computePlaneMeans(&means[0], &means[1], &means[2]);
    for (int c = 0; c < 3; ++c) {
        PlaneStatistics measured;
        measureBandNoise(planes[c].data(), 20, 20, measured, 1, 0, stack);
        const float expected =
            measured[PS::bandPeakWord(0)] / profile.analysis.planeStats[c][PS::bandPeakWord(0)];
        const NoiseLevelEntry& e = profile.levelTables.tables[c][brightnessBin(means[c])];
        EXPECT_FLOAT_EQ(e.level, expected) << c;
        EXPECT_EQ(e.measurementCount, 1);
        for (float f : e.bandFactors) EXPECT_EQ(f, 1.0f);
    }
}

TEST_F(ProfileBuildingTest, KeepLargerIgnoresAQuieterArea) {
    Image area;
    makeNoiseArea(area, 64, 64, 128.0f, 8.0f, 14);
    ASSERT_TRUE(buildNoiseProfile(engine, area, true));
    const NoiseProfile before = profile;
    profile.levelTables.mergeMode = mmKeepLarger;
    Image quiet;
    makeNoiseArea(quiet, 64, 64, 128.0f, 3.0f, 15);
    GrowingMemoryStack stack;
    ASSERT_TRUE(fineTuneProfile(engine, quiet, stack));
    EXPECT_TRUE(sameTables(before, profile));
    EXPECT_EQ(profile.levelTables.undoAvailable, 1);
    EXPECT_EQ(before.checksum, profile.checksum);
}

TEST(CompressSamplePlaneTest, StreamsThatOutgrowTheFirstGuessAreStoredWhole) {
    std::vector<uint8_t> stream;
    for (const std::vector<uint8_t>& plane :
         {std::vector<uint8_t>{0, 200}, std::vector<uint8_t>(3, 9), std::vector<uint8_t>(4000)}) {
        ASSERT_TRUE(compressSamplePlane(plane.data(), int64_t(plane.size()), stream));
        std::vector<uint8_t> decoded(plane.size());
        EXPECT_TRUE(decodeDeltaBytes(stream.data(), uint32_t(stream.size()), decoded.data(),
                                     int64_t(decoded.size())));
        EXPECT_EQ(decoded, plane);
    }
    EXPECT_FALSE(compressSamplePlane(nullptr, 10, stream));
    EXPECT_TRUE(stream.empty());
}

// ---- Block tolerances written out from their definition ----

double relativeDeviation(double u, double v) {
    if (u == 0.0 || v == 0.0) return 10000.0;
    return std::max(u, v) / std::min(u, v) - 1.0;
}

// Blocks of 32 x 32 every 16 samples; per word the root mean square of the
// blocks' deviations from the area, never below the floor.
BlockStatistics referenceTolerances(const std::vector<float>& plane, int64_t width, int64_t height,
                                    const PlaneStatistics& s, const BlockStatistics& floor) {
    GrowingMemoryStack stack;
    double t[BlockStatistics::kWords] = {};
    int64_t blocks = 0;
    for (int64_t top = 0; top + 32 <= height; top += 16) {
        for (int64_t left = 0; left + 32 <= width; left += 16) {
            std::vector<float> block(32 * 32);
            for (int64_t y = 0; y < 32; ++y) {
                for (int64_t x = 0; x < 32; ++x) {
                    block[size_t(y * 32 + x)] = plane[size_t((top + y) * width + left + x)];
                }
            }
            PlaneStatistics b;
            measureBandNoise(block.data(), 32, 32, b, 2, 2, stack);
            const auto add = [&t](int word, double deviation) { t[word] += deviation * deviation; };
            add(0, relativeDeviation(double(b[5]) / b[4], double(s[5]) / s[4]));
            for (int d = 0; d < 8; ++d) {
                add(1 + d,
                    relativeDeviation(double(b[120 + d]) / s[120 + d], double(b[152]) / s[152]));
                add(9 + d,
                    relativeDeviation(double(b[128 + d]) / s[128 + d], double(b[153]) / s[153]));
            }
            for (int L = 0; L < 2; ++L) {
                for (int k = 0; k < 8; ++k) {
                    const double u = b[8 + 8 * L + k], v = s[8 + 8 * L + k];
                    if (u < 0.0 || v < 0.0) break;
                    add(17 + 8 * L + k, relativeDeviation(u, v));
                }
                add(33 + L, relativeDeviation(double(b[L]) / b[4 + L], double(s[L]) / s[4 + L]));
            }
            ++blocks;
        }
    }
    BlockStatistics out;
    for (int x = 0; x < BlockStatistics::kWords; ++x) {
        out[x] = std::max(float(std::sqrt(t[x] / double(blocks))), floor[x]);
    }
    return out;
}

void expectTolerances(const BlockStatistics& actual, const BlockStatistics& expected) {
    for (int x = 0; x < BlockStatistics::kWords; ++x) {
        EXPECT_NEAR(actual[x], expected[x], 1e-5 * std::fabs(expected[x]) + 1e-7) << "word " << x;
    }
}

TEST(BlockStatisticsTest, BlocksOverlapByHalfAndTheFloorBoundsEveryWord) {
    // Noise that grows from left to right and a ridge near the bottom: the
    // blocks differ from the area and from each other.
    const int64_t width = 112, height = 80;
    std::mt19937 generator(5);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> plane(size_t(width * height));
    for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width; ++x) {
            const float sigma = 2.0f + 10.0f * float(x) / float(width);
            plane[size_t(y * width + x)] =
                100.0f + sigma * gauss(generator) + (y == 60 || y == 61 ? 25.0f : 0.0f);
        }
    }
    GrowingMemoryStack stack;
    PlaneStatistics area;
    measureBandNoise(plane.data(), width, height, area, 4, -1, stack);
    BlockStatistics out;
    ASSERT_TRUE(computeBlockStatistics(plane.data(), width, height, area, out, stack));
    const BlockStatistics expected =
        referenceTolerances(plane, width, height, area, calibrationFloor());
    expectTolerances(out, expected);
    int aboveFloor = 0;
    for (int x = 0; x < BlockStatistics::kWords; ++x) aboveFloor += out[x] > calibrationFloor()[x];
    EXPECT_GT(aboveFloor, 10);
}

// The picture the floor is measured on: each sample the sum of the low six
// bits of four successive states of the generator that starts at 0x12345678.
std::vector<float> calibrationPicture() {
    std::vector<float> picture(256 * 256);
    uint32_t x = 0x12345678u;
    for (float& sample : picture) {
        uint32_t sum = 0;
        for (int k = 0; k < 4; ++k) {
            x = (((x + (x >> 16)) * 257u + (x >> 24)) << 16) + (x >> 16);
            sum += x & 63u;
        }
        sample = float(sum);
    }
    return picture;
}

TEST(CalibrationFloorTest, IsTheBlockSpreadOfTheFixedNoisePicture) {
    const std::vector<float> picture = calibrationPicture();
    double mean = 0.0;
    for (float v : picture) mean += v;
    EXPECT_NEAR(mean / double(picture.size()), 126.0, 0.5);
    GrowingMemoryStack stack;
    PlaneStatistics stats;
    measureBandNoise(picture.data(), 256, 256, stats, 4, -1, stack);
    expectTolerances(calibrationFloor(),
                     referenceTolerances(picture, 256, 256, stats, BlockStatistics{}));
    // And the values themselves, recorded once: a change of the picture, the
    // block grid or the measurement shows here. They depend on the
    // processor's reciprocal estimates, whose tables differ between makers:
    // one row for each table known (an AMD Zen and an Intel Xeon processor),
    // and all words must match the row nearest to word 0.
    const float recorded[][BlockStatistics::kWords] = {
        {0.1360249f, 0.1201817f, 0.1462136f, 0.123385f,   0.1182488f,  0.1364183f,  0.1236773f,
         0.1253478f, 0.1270221f, 0.298598f,  0.3475468f,  0.3155024f,  0.3009151f,  0.3437339f,
         0.3872069f, 0.3963542f, 0.3605639f, 0.05291479f, 0.06881958f, 0.1263768f,  0.3862897f,
         0.0f,       0.0f,       0.0f,       0.0f,        0.1819319f,  0.2375513f,  0.917713f,
         0.0f,       0.0f,       0.0f,       0.0f,        0.0f,        0.03661938f, 0.1036139f},
        {0.1385409f, 0.119889f,  0.1460953f, 0.1234849f,  0.1178092f, 0.1363416f,  0.1240221f,
         0.1255161f, 0.1269645f, 0.2984023f, 0.3511732f,  0.3151689f, 0.2977741f,  0.3435119f,
         0.3867702f, 0.3960015f, 0.3605113f, 0.05291586f, 0.0688216f, 0.1263845f,  0.3862613f,
         0.0f,       0.0f,       0.0f,       0.0f,        0.1819462f, 0.2375684f,  0.9175611f,
         0.0f,       0.0f,       0.0f,       0.0f,        0.0f,       0.03520453f, 0.1036308f},
    };
    const auto distance = [](const float* row) {
        return std::fabs(calibrationFloor()[0] - row[0]);
    };
    const float* row = distance(recorded[0]) <= distance(recorded[1]) ? recorded[0] : recorded[1];
    for (int x = 0; x < BlockStatistics::kWords; ++x) {
        EXPECT_NEAR(calibrationFloor()[x], row[x], 0.002 * row[x] + 1e-6) << "word " << x;
    }
}

}  // namespace
}  // namespace lumora
