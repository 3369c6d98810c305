// End to end on a synthetic frame: a smooth clean picture with a flat
// region and flat patches of other brightness, plus camera-like noise whose
// variance grows with brightness (a x + b per channel on a 0..1 scale).
// The automatic search finds the flat region, the profile built from it
// measures the added noise, fine-tuning on the patches follows the noise's
// dependence on brightness, filtering with the profile raises the PSNR, and
// a rebuild from the stored sample reproduces the measurement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "engine/ChannelFilterParameters.h"
#include "engine/FilterEngine.h"
#include "engine/FilterSettings.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/image/Image.h"
#include "profiles/BandNoiseMeasurement.h"
#include "profiles/NoiseLevelTableEdits.h"
#include "profiles/ProfileBuilding.h"
#include "profiles/UniformAreaSearch.h"
#include "support/SyntheticNoise.h"

namespace lumora {
namespace {

using PS = PlaneStatistics;
using testing_support::RgbPlanes;

constexpr int64_t kWidth = 640;
constexpr int64_t kHeight = 480;
constexpr double kPi = 3.14159265358979323846;

// Shot-noise gain a and read noise b per channel (high-ISO-like values).
constexpr double kShotGain[3] = {5.0e-4, 3.5e-4, 6.0e-4};
constexpr double kReadNoise[3] = {3.0e-5, 2.0e-5, 4.0e-5};

// The flat region and the flat patches of other brightness.
struct Rect {
    int64_t x, y, width, height;
    bool contains(const Rect& r) const {
        return r.x >= x && r.y >= y && r.x + r.width <= x + width && r.y + r.height <= y + height;
    }
};
constexpr Rect kFlatRegion = {48, 48, 224, 224};
constexpr float kFlatColour[3] = {130.0f, 125.0f, 120.0f};
constexpr int kPatchCount = 4;
constexpr Rect kPatches[kPatchCount] = {
    {32, 336, 96, 96}, {176, 336, 96, 96}, {320, 336, 96, 96}, {464, 336, 96, 96}};
// Bin centres, so that the patches' means stay in their bins.
constexpr float kPatchGrey[kPatchCount] = {32.0f, 96.0f, 160.0f, 224.0f};

// Standard deviation (0..255 scale) of the added noise at a clean value,
// with the rounding to 8 bits (variance 1/12) that the frame adds.
double noiseSigma(int c, double clean) {
    const double x = clean / 255.0;
    return std::sqrt(255.0 * 255.0 * (kShotGain[c] * x + kReadNoise[c]) + 1.0 / 12.0);
}

RgbPlanes cleanPicture() {
    RgbPlanes clean{kWidth, kHeight, {}};
    for (int c = 0; c < 3; ++c) {
        clean.planes[c].resize(size_t(kWidth * kHeight));
        for (int64_t y = 0; y < kHeight; ++y) {
            for (int64_t x = 0; x < kWidth; ++x) {
                float v = 128.0f + 10.0f * float(c - 1) +
                          float(45.0 * std::sin(2 * kPi * double(x) / 97.0) *
                                std::cos(2 * kPi * double(y) / 83.0)) +
                          float(20.0 * std::sin(2 * kPi * double(x + y) / 61.0));
                const Rect pixel{x, y, 1, 1};
                if (kFlatRegion.contains(pixel)) v = kFlatColour[c];
                for (int p = 0; p < kPatchCount; ++p) {
                    if (kPatches[p].contains(pixel)) v = kPatchGrey[p];
                }
                clean.planes[c][size_t(y * kWidth + x)] = v;
            }
        }
    }
    return clean;
}

// The noisy frame, rounded and clamped to 8 bits.
void noisyFrame(const RgbPlanes& clean, Image& frame) {
    std::mt19937 rng(2024);
    std::normal_distribution<double> unit(0.0, 1.0);
    frame.create(kWidth, kHeight, stUInt8, false, false, false);
    for (int c = 0; c < 3; ++c) {
        auto* out = static_cast<uint8_t*>(frame.planes[c]);
        for (size_t i = 0; i < clean.planes[c].size(); ++i) {
            const double v = clean.planes[c][i];
            const double sigma =
                std::sqrt(255.0 * 255.0 * (kShotGain[c] * v / 255.0 + kReadNoise[c]));
            out[i] = uint8_t(std::clamp(std::nearbyint(v + sigma * unit(rng)), 0.0, 255.0));
        }
    }
    frame.contentHash = Image::kUnknownHash;
}

// Band means and peaks of 8-bit rounded white noise of the given deviation
// around a flat value, averaged over several areas of the given size.
void referenceBands(double flat, double sigma, int64_t width, int64_t height, float means[4],
                    float peaks[4]) {
    constexpr int kRepeats = 8;
    std::mt19937 rng(77);
    std::normal_distribution<double> unit(0.0, 1.0);
    GrowingMemoryStack stack;
    std::vector<float> plane(size_t(width * height));
    std::fill(means, means + 4, 0.0f);
    std::fill(peaks, peaks + 4, 0.0f);
    for (int r = 0; r < kRepeats; ++r) {
        for (float& v : plane) v = float(std::nearbyint(flat + sigma * unit(rng)));
        PlaneStatistics s;
        measureBandNoise(plane.data(), width, height, s, 4, 0, stack);
        for (int L = 0; L < 4; ++L) {
            means[L] += s[PS::bandMeanWord(L)] / kRepeats;
            peaks[L] += s[PS::bandPeakWord(L)] / kRepeats;
        }
    }
}

class ProfileEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        clean = cleanPicture();
        noisyFrame(clean, frame);
        engine.setNoiseProfile(&profile);
        engine.setBaseParameters(&baseFilterParameters);
        engine.setFilterSettings(&settings);
    }

    double filteredPsnr() {
        Image filtered;
        EXPECT_TRUE(engine.filterImage(frame, filtered, stUInt8));
        return testing_support::psnr(testing_support::loadPlanes(filtered), clean);
    }

    RgbPlanes clean;
    Image frame;
    NoiseProfile profile;
    FilterSettings settings = defaultFilterSettings[cmLumaRec601];
    FilterEngine engine;
};

TEST_F(ProfileEndToEndTest, ProfileFromTheFoundAreaDescribesTheAddedNoise) {
    // The search finds the flat region.
    int64_t x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(findUniformArea(&engine, &frame, 0, &x, &y, &w, &h), uaFound);
    const Rect found{x, y, w, h};
    std::printf("[ figures  ] uniform area found at (%lld, %lld), %lld x %lld\n", (long long)x,
                (long long)y, (long long)w, (long long)h);
    ASSERT_TRUE(kFlatRegion.contains(found));

    Image area;
    ASSERT_TRUE(frame.cropTo(x, y, w, h, area, stUInt8));
    ASSERT_TRUE(buildNoiseProfile(engine, area, true));

    // Band statistics against those of the noise that was added.
    // The coarse bands of a 128 x 128 area hold few independent samples.
    const double meanTolerance[4] = {0.04, 0.06, 0.15, 0.30};
    const double peakTolerance[4] = {0.06, 0.10, 0.25, 0.40};
    for (int c = 0; c < 3; ++c) {
        const double sigma = noiseSigma(c, kFlatColour[c]);
        float means[4], peaks[4];
        referenceBands(kFlatColour[c], sigma, w, h, means, peaks);
        const PlaneStatistics& s = profile.analysis.planeStats[c];
        std::printf("[ figures  ] channel %d (sigma %.3f) bandMean/bandPeak errors:", c, sigma);
        for (int L = 0; L < 4; ++L) {
            const double meanError = s[PS::bandMeanWord(L)] / means[L] - 1.0;
            const double peakError = s[PS::bandPeakWord(L)] / peaks[L] - 1.0;
            std::printf(" L%d %+.1f%%/%+.1f%%", L, 100 * meanError, 100 * peakError);
            EXPECT_LT(std::fabs(meanError), meanTolerance[L]) << "channel " << c << " level " << L;
            EXPECT_LT(std::fabs(peakError), peakTolerance[L]) << "channel " << c << " level " << L;
        }
        std::printf("\n");
        // The finest band scales with the noise deviation itself.
        const double perSigma = s[PS::bandMeanWord(0)] / sigma;
        const double perSigmaR =
            profile.analysis.planeStats[0][PS::bandMeanWord(0)] / noiseSigma(0, kFlatColour[0]);
        EXPECT_NEAR(perSigma / perSigmaR, 1.0, 0.04) << "channel " << c;
    }

    // A rebuild from the stored sample reproduces the measurement.
    NoiseProfile copy = profile;
    FilterEngine other;
    other.setNoiseProfile(&copy);
    ASSERT_TRUE(rebuildProfileFromSample(other));
    EXPECT_EQ(std::memcmp(&copy.analysis, &profile.analysis, sizeof(ProfileAnalysis)), 0);
    EXPECT_EQ(copy.checksum, profile.checksum);

    // Fine-tuning on the patches moves their bins from the reference level
    // towards the truth, following the noise's dependence on brightness.
    const double psnrNoisy = testing_support::psnr(testing_support::loadPlanes(frame), clean);
    const double psnrBuilt = filteredPsnr();
    GrowingMemoryStack stack;
    double worst[3] = {0, 0, 0}, sum[3] = {0, 0, 0};
    for (int p = 0; p < kPatchCount; ++p) {
        const Rect& r = kPatches[p];
        Image patch;
        ASSERT_TRUE(frame.cropTo(r.x + 8, r.y + 8, r.width - 16, r.height - 16, patch, stUInt8));
        const int bin = brightnessBin(kPatchGrey[p]);
        float before[3];
        for (int c = 0; c < 3; ++c) before[c] = profile.levelTables.tables[c][bin].level;
        ASSERT_TRUE(fineTuneProfile(engine, patch, stack));
        for (int c = 0; c < 3; ++c) {
            const double truth = noiseSigma(c, kPatchGrey[p]) / noiseSigma(c, kFlatColour[c]);
            const double level = profile.levelTables.tables[c][bin].level;
            const double error = level / truth - 1.0;
            EXPECT_LT(std::fabs(level - truth), std::fabs(before[c] - truth))
                << "patch " << p << " channel " << c;
            EXPECT_LT(std::fabs(error), 0.10) << "patch " << p << " channel " << c;
            worst[c] = std::max(worst[c], std::fabs(error));
            sum[c] += std::fabs(error) / kPatchCount;
        }
    }
    for (int c = 0; c < 3; ++c) {
        std::printf(
            "[ figures  ] channel %d relative levels by brightness: mean error %.1f%%, "
            "worst %.1f%%\n",
            c, 100 * sum[c], 100 * worst[c]);
    }

    // Filtering with the profile raises the PSNR against the clean picture.
    autoComplete(profile.levelTables, true);
    profile.updateChecksum();
    const double psnrTuned = filteredPsnr();
    std::printf(
        "[ figures  ] PSNR noisy %.2f dB, filtered with built profile %.2f dB, "
        "after fine-tuning %.2f dB\n",
        psnrNoisy, psnrBuilt, psnrTuned);
    EXPECT_GT(psnrBuilt, psnrNoisy + 1.0);
    EXPECT_GT(psnrTuned, psnrNoisy + 1.0);
}

}  // namespace
}  // namespace lumora
