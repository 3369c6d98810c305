#include "profiles/UniformAreaSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/NoiseProfile.h"
#include "engine/PyramidReference.h"
#include "engine/image/Image.h"

namespace lumora {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kOffset = 0.000001f;
constexpr double kTwoPi = 6.283185307179586;

std::vector<float> gaussianPlane(int64_t width, int64_t height, float sigma, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, sigma);
    std::vector<float> plane(size_t(width * height));
    for (float& v : plane) v = 128.0f + noise(rng);
    return plane;
}

// ---- candidate score ----

// Each row worked out by hand from the search's score definition:
// (1 + 0.008 |P - 128|) x sizeFactor x e x nonUniformity
//   / ((u0 + 0.5)(u1 + 0.5)(u2 + 0.5) + 0.25), e = 2 below 8 or above 248.
TEST(UniformAreaCandidateScoreTest, WeighsBrightnessSizeTextureAndUniformity) {
    struct Case {
        float brightness, nonUniformity, sizeFactor;
        float u[3];
        double expected;
    };
    const Case cases[] = {
        {128.0f, 1.0f, 1.0f, {0.5f, 0.5f, 0.5f}, 0.8},           // denominator 1.25
        {128.0f, 1.0f, 1.0f, {0.0f, 0.0f, 0.0f}, 1.0 / 0.375},   // the 0.25 dominates
        {0.0f, 2.0f, 1.0f, {1.0f, 1.0f, 1.0f}, 8.096 / 3.625},   // doubled near black
        {8.0f, 1.0f, 2.0f, {0.5f, 0.5f, 0.5f}, 3.92 / 1.25},     // 8 is not near black
        {248.0f, 1.0f, 1.0f, {1.0f, 0.0f, 0.5f}, 1.96},          // nor is 248 near white
        {250.0f, 0.5f, 1.0f, {0.5f, 0.5f, 0.5f}, 1.976 / 1.25},  // doubled near white
        {64.0f, 3.0f, 2.0f, {0.2f, 0.7f, 0.9f}, 9.072 / 1.426},
    };
    for (const Case& c : cases) {
        const float score =
            uniformAreaCandidateScore(c.brightness, c.nonUniformity, c.sizeFactor, c.u);
        EXPECT_NEAR(score, c.expected, 1e-5 * c.expected) << "brightness " << c.brightness;
    }
}

// ---- measureBandEnergy ----

TEST(MeasureBandEnergyTest, ZeroPlaneGivesTheOffsetAndNoVariation) {
    const std::vector<float> zeros(64 * 64, 0.0f);
    PlaneStatistics s;
    measureBandEnergy(zeros.data(), 64, 64, &s, 3);
    for (int L = 0; L < 4; ++L) {
        const float expected = L < 3 ? kOffset : -1.0f;
        EXPECT_EQ(s[PlaneStatistics::bandMeanWord(L)], expected) << L;
        EXPECT_EQ(s[PlaneStatistics::bandPeakWord(L)], expected) << L;
    }
    for (int w = 8; w < PlaneStatistics::kWords; ++w) EXPECT_EQ(s[w], -1.0f) << w;

    measureBandEnergy(zeros.data(), 64, 64, &s, 0);
    for (float v : s.values) EXPECT_EQ(v, -1.0f);
}

TEST(MeasureBandEnergyTest, NoiseScalesTheAmplitudesButNotTheirVariation) {
    const std::vector<float> weak = gaussianPlane(128, 128, 2.0f, 1);
    std::vector<float> strong(weak);
    for (float& v : strong) v = 128.0f + 3.0f * (v - 128.0f);
    PlaneStatistics a;
    PlaneStatistics b;
    measureBandEnergy(weak.data(), 128, 128, &a, 4);
    measureBandEnergy(strong.data(), 128, 128, &b, 4);
    for (int L = 0; L < 4; ++L) {
        const float mean = a[PlaneStatistics::bandMeanWord(L)];
        const float peak = a[PlaneStatistics::bandPeakWord(L)];
        EXPECT_GT(mean, 0.0f) << L;
        // The 99 % level of a smoothed noise amplitude lies well above its mean.
        EXPECT_GT(peak / mean, 1.2f) << L;
        EXPECT_LT(peak / mean, 3.0f) << L;
        EXPECT_NEAR(b[PlaneStatistics::bandMeanWord(L)] / mean, 3.0f, 0.01f) << L;
        EXPECT_NEAR(b[PlaneStatistics::bandPeakWord(L)] / peak, 3.0f, 0.06f) << L;
        EXPECT_NEAR(b[PlaneStatistics::amplitudeVariationWord(L, 0)],
                    a[PlaneStatistics::amplitudeVariationWord(L, 0)], 1e-3f)
            << L;
    }
    // Level 0 of 128 samples leaves 122 inner samples: 2 x 2 averagings run
    // while at least 4 samples remain (122, 61, 30, 15, 7, 3 wide: k = 0..5).
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(a[PlaneStatistics::amplitudeVariationWord(0, k)] >= 0.0f, k <= 5) << k;
    }
    for (int w = 40; w < PlaneStatistics::kWords; ++w) EXPECT_EQ(a[w], -1.0f);
}

TEST(MeasureBandEnergyTest, NonFiniteSamplesLeaveTheLevelsUnmeasured) {
    for (float bad : {kNaN, kInf, -kInf, 1e30f}) {
        std::vector<float> plane = gaussianPlane(64, 64, 3.0f, 2);
        plane[40 * 64 + 17] = bad;  // 1e30 overflows the squares
        PlaneStatistics s;
        measureBandEnergy(plane.data(), 64, 64, &s, 3);
        for (float v : s.values) EXPECT_EQ(v, -1.0f) << bad;
    }
}

// ---- scanBlockNoise ----

struct Candidates {
    explicit Candidates(int64_t n) : xs(n), ys(n), means(n), scores(n) {}
    std::vector<int64_t> xs, ys;
    std::vector<float> means, scores;
};

Candidates scan(const std::vector<float>& map, int64_t cols, int64_t rows, int64_t r, int64_t bins,
                int64_t perBin) {
    Candidates c(bins * perBin);
    scanBlockNoise(map.data(), cols, rows, r, r, bins, perBin, c.xs.data(), c.ys.data(),
                   c.means.data(), c.scores.data());
    return c;
}

TEST(ScanBlockNoiseTest, FlatMapFillsOneBinFromTheBottomRight) {
    const std::vector<float> map(40 * 30, 100.0f);
    const Candidates c = scan(map, 40, 30, 3, 16, 4);
    const int64_t expectedX[4] = {36, 32, 28, 24};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c.xs[i], expectedX[i]);
        EXPECT_EQ(c.ys[i], 26);
        EXPECT_FLOAT_EQ(c.means[i], 100.0f);
        EXPECT_NEAR(c.scores[i], 0.0f, 1e-3f);
    }
    // The bin of 100 is full; every other cell lies in it, so picking stops.
    for (size_t i = 4; i < c.xs.size(); ++i) {
        EXPECT_EQ(c.xs[i], -1);
        EXPECT_EQ(c.ys[i], -1);
        EXPECT_EQ(c.means[i], -1.0f);
        EXPECT_EQ(c.scores[i], -1.0f);
    }
}

TEST(ScanBlockNoiseTest, PicksAreSpreadOutAndLimitedPerBin) {
    const int64_t cols = 90, rows = 70, r = 4;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> jitter(0.0f, 1.0f);
    std::vector<float> map(size_t(cols * rows));
    for (int64_t y = 0; y < rows; ++y) {
        for (int64_t x = 0; x < cols; ++x) map[y * cols + x] = 2.8f * float(x) + 8.0f * jitter(rng);
    }
    const Candidates c = scan(map, cols, rows, r, 16, 4);
    int perBin[16] = {};
    int64_t picked = 0;
    for (; picked < int64_t(c.xs.size()) && c.scores[picked] >= 0.0f; ++picked) {
        ++perBin[std::min(15, int(c.means[picked] * 16.0f / 256.0f))];
        EXPECT_GE(c.xs[picked], r);
        EXPECT_LE(c.xs[picked], cols - r - 1);
        for (int64_t j = 0; j < picked; ++j) {
            EXPECT_FALSE(std::abs(c.xs[j] - c.xs[picked]) <= r &&
                         std::abs(c.ys[j] - c.ys[picked]) <= r)
                << j << " and " << picked;
        }
        if (picked > 0) {
            EXPECT_GE(c.scores[picked], c.scores[0]);
        }
    }
    EXPECT_GT(picked, 16);
    for (int n : perBin) EXPECT_LE(n, 4);
    for (int64_t i = picked; i < int64_t(c.xs.size()); ++i) EXPECT_EQ(c.xs[i], -1);
}

TEST(ScanBlockNoiseTest, NonFiniteCellsAreNeverPickedAndTinyMapsGiveNothing) {
    std::vector<float> map(30 * 30, 50.0f);
    for (int64_t y = 0; y < 30; ++y) {
        for (int64_t x = 15; x < 30; ++x) map[y * 30 + x] = (x + y) % 2 ? kNaN : kInf;
    }
    const Candidates c = scan(map, 30, 30, 3, 16, 4);
    ASSERT_GE(c.scores[0], 0.0f);
    for (size_t i = 0; i < c.xs.size() && c.scores[i] >= 0.0f; ++i) {
        EXPECT_LT(c.xs[i] + 3, 15) << i;
        EXPECT_TRUE(std::isfinite(c.means[i]));
    }

    const Candidates none = scan(std::vector<float>(6 * 6, 1.0f), 6, 6, 3, 2, 2);
    for (int64_t x : none.xs) EXPECT_EQ(x, -1);
}

TEST(ComputeBlockMeans16Test, MeansOfWholeBlocksOnTheByteScale) {
    // 5 x 3 plane, blocks of 2: a 2 x 1 map; the last column and row are not used.
    const uint16_t plane[15] = {257 * 10, 257 * 20, 0,     65535, 9,  //
                                257 * 30, 257 * 40, 65535, 65535, 9,  //
                                9,        9,        9,     9,     9};
    float map[2] = {};
    computeBlockMeans16(plane, map, 5, 3, 2);
    EXPECT_FLOAT_EQ(map[0], 25.0f);
    EXPECT_FLOAT_EQ(map[1], 3.0f * 255.0f / 4.0f);
}

// ---- findUniformArea ----

struct Rect {
    int64_t x = -7, y = -7, width = -7, height = -7;
};

int search(const Image& frame, uint8_t mode, Rect& r) {
    NoiseProfile profile;
    FilterEngine engine;
    engine.setNoiseProfile(&profile);
    engine.abortFlag.store(1);
    const int result = findUniformArea(&engine, &frame, mode, &r.x, &r.y, &r.width, &r.height);
    EXPECT_EQ(engine.abortFlag.load(), 0);
    return result;
}

// Fills an RGB frame of the given sample type from value(plane, x, y) on the 0..255 scale.
template <typename Value>
std::unique_ptr<Image> makeFrame(int64_t width, int64_t height, SampleType type, Value value) {
    auto frame = std::make_unique<Image>();
    frame->create(width, height, type, false, false, false);
    for (int p = 0; p < 3; ++p) {
        for (int64_t y = 0; y < height; ++y) {
            for (int64_t x = 0; x < width; ++x) {
                const float v = value(p, x, y);
                const int64_t i = y * width + x;
                const float clamped = std::fmin(std::fmax(v, 0.0f), 255.0f);
                if (type == stUInt8) {
                    static_cast<uint8_t*>(frame->planes[p])[i] = uint8_t(std::lround(clamped));
                } else if (type == stUInt16) {
                    static_cast<uint16_t*>(frame->planes[p])[i] =
                        uint16_t(std::lround(clamped * 257.0f));
                } else {
                    static_cast<float*>(frame->planes[p])[i] = v;
                }
            }
        }
    }
    return frame;
}

TEST(FindUniformAreaTest, FramesWithoutUsableAreasGiveNothingAndLeaveTheRectangle) {
    const auto flat = [](int, int64_t, int64_t) { return 90.0f; };
    const struct {
        int64_t width, height;
        uint8_t mode;
    } cases[] = {{320, 240, 0},   // one flat colour: every area is clipped
                 {127, 1000, 0},  // narrower than 128
                 {700, 200, 1},   // 0.18 x 700 = 126
                 {7, 7, 0}};      // no map cells
    for (const auto& c : cases) {
        Rect r;
        EXPECT_EQ(search(*makeFrame(c.width, c.height, stUInt8, flat), c.mode, r), uaNotFound)
            << c.width << " x " << c.height;
        EXPECT_EQ(r.x, -7);
        EXPECT_EQ(r.width, -7);
    }
}

// Gaussian noise of a fixed standard deviation per plane around a base image.
template <typename Base>
auto noisy(Base base, float seedOffset = 0.0f) {
    auto rng = std::make_shared<std::mt19937>(11 + uint32_t(seedOffset));
    auto noise = std::make_shared<std::normal_distribution<float>>(0.0f, 1.0f);
    return [=](int p, int64_t x, int64_t y) {
        const float sigma[3] = {3.0f, 2.0f, 4.0f};
        return base(p, x, y) + sigma[p] * (*noise)(*rng);
    };
}

TEST(FindUniformAreaTest, SmallestFrameFindsOnlyTheSmallArea) {
    const auto frame =
        makeFrame(128, 128, stUInt8, noisy([](int, int64_t, int64_t) { return 120.0f; }));
    Rect r;
    // The 128-pixel pass has no interior cell in the 16 x 16 map; the 64-pixel one does.
    EXPECT_EQ(search(*frame, 0, r), uaSmallArea);
    EXPECT_EQ(r.width, 64);
    EXPECT_EQ(r.height, 64);
    EXPECT_EQ(r.x % 8, 0);
}

// A smooth, clean but textured picture with a flat region of 256 x 256 at
// (352, 200), then noise on everything.
constexpr int64_t kFlatLeft = 352, kFlatTop = 200, kFlatSide = 256;

float picture(int p, int64_t x, int64_t y) {
    if (x >= kFlatLeft && x < kFlatLeft + kFlatSide && y >= kFlatTop && y < kFlatTop + kFlatSide) {
        const float flat[3] = {134.0f, 126.0f, 118.0f};
        return flat[p];
    }
    const double phase = 1.3 * p;
    return float(128.0 + 50.0 * std::sin(kTwoPi * x / 48.0 + phase) * std::sin(kTwoPi * y / 40.0) +
                 20.0 * std::cos(kTwoPi * (x + y) / 150.0));
}

void expectInsideFlatRegion(const Rect& r) {
    EXPECT_EQ(r.width, 128);
    EXPECT_EQ(r.height, 128);
    EXPECT_GE(r.x, kFlatLeft);
    EXPECT_GE(r.y, kFlatTop);
    EXPECT_LE(r.x + r.width, kFlatLeft + kFlatSide);
    EXPECT_LE(r.y + r.height, kFlatTop + kFlatSide);
}

TEST(FindUniformAreaTest, FindsTheFlatNoisyRegionOfASmoothPicture) {
    Rect r8;
    EXPECT_EQ(search(*makeFrame(640, 480, stUInt8, noisy(picture)), 0, r8), uaFound);
    expectInsideFlatRegion(r8);

    Rect r16;
    EXPECT_EQ(search(*makeFrame(640, 480, stUInt16, noisy(picture)), 0, r16), uaFound);
    expectInsideFlatRegion(r16);

    // Mode 1 on a 720-pixel frame searches one pass with 129-pixel squares,
    // cut to the window of 2 x 8 + 1 blocks.
    Rect r1;
    EXPECT_EQ(search(*makeFrame(720, 480, stUInt8, noisy(picture)), 1, r1), uaFound);
    EXPECT_EQ(r1.width, 129);
    EXPECT_GE(r1.x, kFlatLeft);
    EXPECT_LE(r1.x + r1.width, kFlatLeft + kFlatSide);
}

TEST(FindUniformAreaTest, NonFiniteSamplesOfAFloatFrameAreAvoided) {
    const auto base = noisy(picture);
    const auto withHoles = [&](int p, int64_t x, int64_t y) {
        const float v = base(p, x, y);
        if (x < 300 && y % 37 == 0) return x % 2 ? kNaN : kInf;
        return v;
    };
    Rect r;
    EXPECT_EQ(search(*makeFrame(640, 480, stFloat, withHoles), 0, r), uaFound);
    expectInsideFlatRegion(r);
}

// Two flat noisy halves of a float frame, brightness and noise per half.
struct Halves {
    float leftLevel, leftSigma, rightLevel, rightSigma;
};

std::unique_ptr<Image> halvesFrame(const Halves& h, uint32_t seed) {
    auto rng = std::make_shared<std::mt19937>(seed);
    auto noise = std::make_shared<std::normal_distribution<float>>(0.0f, 1.0f);
    return makeFrame(768, 384, stFloat, [=](int, int64_t x, int64_t) {
        const bool left = x < 384;
        return (left ? h.leftLevel : h.rightLevel) +
               (left ? h.leftSigma : h.rightSigma) * (*noise)(*rng);
    });
}

// Lower scores win: the texture of the block map (here the noise) times
// 1 + 0.008 |P - 128| for the area's brightness P, doubled below 8 and above
// 248. Both halves measure alike otherwise, so the products decide.
TEST(FindUniformAreaTest, BrightnessWeighsTheTextureAndDoublesNearBlackAndWhite) {
    const auto weight = [](double p) {
        return (1.0 + 0.008 * std::fabs(p - 128.0)) * (p < 8.0 || p > 248.0 ? 2.0 : 1.0);
    };
    const Halves cases[] = {
        {128.0f, 3.0f, 165.0f, 2.0f},  // 3 against 2.59: the brighter, quieter half
        {128.0f, 3.0f, 220.0f, 2.0f},  // 3 against 3.47: mid-grey
        {128.0f, 3.0f, 247.0f, 1.0f},  // 3 against 1.95: still inside the range
        {128.0f, 3.0f, 250.0f, 1.0f},  // 3 against 3.95: near white
        {128.0f, 3.0f, 5.0f, 1.0f},    // 3 against 3.97: near black
        {90.0f, 2.0f, 128.0f, 2.5f},   // 2.61 against 2.5
    };
    for (const Halves& h : cases) {
        const bool rightWins =
            weight(h.rightLevel) * h.rightSigma < weight(h.leftLevel) * h.leftSigma;
        Rect r;
        EXPECT_EQ(search(*halvesFrame(h, 3), 0, r), uaFound) << h.rightLevel;
        EXPECT_EQ(r.width, 128);
        if (rightWins) {
            EXPECT_GE(r.x, 384) << "right half at " << h.rightLevel;
        } else {
            EXPECT_LE(r.x + r.width, 384) << "left half against " << h.rightLevel;
        }
    }
}

// Noise whose strength changes from square to square: every area is as
// flat as any other, but its band amplitudes vary far more than those of
// noise.
TEST(FindUniformAreaTest, AnAreaThatIsNotNoiseIsReportedAsNotUniform) {
    auto rng = std::make_shared<std::mt19937>(9);
    auto noise = std::make_shared<std::normal_distribution<float>>(0.0f, 1.0f);
    const auto checker = [=](int, int64_t x, int64_t y) {
        const bool loud = (x / 32 + y / 32) % 2 != 0;
        return 120.0f + (loud ? 6.0f : 1.0f) * (*noise)(*rng);
    };
    Rect r;
    EXPECT_EQ(search(*makeFrame(512, 384, stFloat, checker), 0, r), uaNotUniform);
    EXPECT_EQ(r.width, 128);
    EXPECT_EQ(r.height, 128);
}

// The colour differences of the mean-luma model: a change of (0, -d, d)
// moves only the second one, (d, -d, 0) only the first; neither moves the
// luma or the block-mean map that chooses the candidates.
constexpr float kOnlyChannel[3][3] = {{0, 0, 0}, {1, -1, 0}, {0, -1, 1}};

// A float frame in the mean-luma model: noise of sigma in each plane and,
// in squares of 24 pixels every 96 (at least one inside every 128 x 128
// area), loud noise in colour-difference channel `channel` only (0: none).
// Those areas are not noise in that channel at all.
std::unique_ptr<Image> colourDifferenceFrame(int channel, float leftSigma, float rightSigma) {
    auto rng = std::make_shared<std::mt19937>(5);
    auto noise = std::make_shared<std::normal_distribution<float>>(0.0f, 1.0f);
    // The same loud sample moves the planes of one pixel in opposite directions.
    auto loud = std::make_shared<std::vector<float>>(512 * 384, 0.0f);
    for (int64_t i = 0; i < 512 * 384; ++i) {
        if (i % 512 % 96 < 24 && i / 512 % 96 < 24) (*loud)[size_t(i)] = 30.0f * (*noise)(*rng);
    }
    return makeFrame(512, 384, stFloat, [=](int p, int64_t x, int64_t y) {
        const float sigma = x < 256 ? leftSigma : rightSigma;
        return 128.0f + sigma * (*noise)(*rng) +
               kOnlyChannel[channel][p] * (*loud)[size_t(y * 512 + x)];
    });
}

int searchInMeanLuma(const Image& frame, Rect& r) {
    NoiseProfile profile;
    profile.analysis.colourModel = cmLumaMean;
    FilterEngine engine;
    engine.setNoiseProfile(&profile);
    return findUniformArea(&engine, &frame, 0, &r.x, &r.y, &r.width, &r.height);
}

// An area is uniform enough only when all three channels rate above 0.5; a
// colour difference that is not noise at all (rating 0) still weighs 0.5,
// which is not above.
TEST(FindUniformAreaTest, EachColourDifferenceChannelMustLookLikeNoise) {
    const struct {
        int channel;
        int result;
    } cases[] = {{0, uaFound}, {1, uaNotUniform}, {2, uaNotUniform}};
    for (const auto& c : cases) {
        Rect r;
        EXPECT_EQ(searchInMeanLuma(*colourDifferenceFrame(c.channel, 3.0f, 3.0f), r), c.result)
            << "channel " << c.channel;
        EXPECT_EQ(r.width, 128) << "channel " << c.channel;
    }
}

// A colour difference that is not noise (rating 0, weighing 0.5) divides
// the score by 1.5 x 1.5 x 1 + 0.25 = 2.5 instead of 3.625: the left half
// with half the texture of the right still wins (3 / 2.5 < 6 / 3.625),
// where a full weight (1.5 x 1.5 x 0.5 + 0.25 = 1.375) would lose.
TEST(FindUniformAreaTest, AColourDifferenceCountsHalfInTheScore) {
    for (int channel : {1, 2}) {
        Rect r;
        EXPECT_EQ(searchInMeanLuma(*colourDifferenceFrame(channel, 3.0f, 6.0f), r), uaNotUniform)
            << "channel " << channel;
        EXPECT_EQ(r.width, 128) << "channel " << channel;
        EXPECT_LE(r.x + r.width, 256) << "channel " << channel;
    }
}

// Large frames are searched with larger blocks, so that the map stays
// within 262,144 cells: 4104 x 4104 pixels hold 513 x 513 blocks of 8, so
// the blocks grow to 9 pixels, and every area starts on a multiple of 9.
TEST(FindUniformAreaTest, LargeFramesAreSearchedWithLargerBlocks) {
    const int64_t side = 4104;
    auto frame = std::make_unique<Image>();
    frame->create(side, side, stUInt8, false, false, false);
    uint32_t x = 2463534242u;
    for (int p = 0; p < 3; ++p) {
        auto* samples = static_cast<uint8_t*>(frame->planes[p]);
        for (int64_t i = 0; i < side * side; ++i) {
            // Two uniform steps of a xorshift generator: a triangle of +-12.
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            const int a = int(x & 15) + int((x >> 8) & 15);
            samples[i] = uint8_t(108 + a);
        }
    }
    Rect r;
    EXPECT_EQ(search(*frame, 0, r), uaFound);
    EXPECT_EQ(r.width, 128);
    EXPECT_EQ(r.x % 9, 0) << r.x;
    EXPECT_EQ(r.y % 9, 0) << r.y;
}

// ---- measureBandEnergy against its definition ----

namespace ref = reference;

// The 99 % level of the values by the stepping search.
double steppedPeak(const std::vector<double>& c) {
    const int64_t target = int64_t(0.99 * double(c.size()));
    double squares = 0.0;
    for (double v : c) squares += v * v;
    const double s = std::sqrt(squares / double(c.size()));
    if (s == 0.0) return 0.0;
    double q = s, step = s;
    int reversals = 0;
    for (;;) {
        q += step;
        const int64_t k = std::count_if(c.begin(), c.end(), [q](double v) { return v < q; });
        if (k == target) return q;
        if ((k > target && step > 0) || (k < target && step < 0)) {
            step = -step / 2;
            if (++reversals == 8) return q;
        }
    }
}

int64_t innerMargin(int64_t side) {
    return std::min<int64_t>(3, (side - std::min<int64_t>(side, 8)) / 2);
}

TEST(MeasureBandEnergyTest, MeansAndPeaksLeaveOutTheMarginsOfEachLevel) {
    // Noise with a strong frame around it: the samples near the edges must
    // not reach the statistics beyond what the definition lets through.
    const struct { int64_t width, height; } sizes[] = {{40, 30}, {64, 18}, {29, 52}};
    for (const auto& size : sizes) {
        std::vector<float> plane = gaussianPlane(size.width, size.height, 2.0f, 4);
        for (int64_t y = 0; y < size.height; ++y) {
            for (int64_t x = 0; x < size.width; ++x) {
                const int64_t edge = std::min({x, y, size.width - 1 - x, size.height - 1 - y});
                if (edge < 3) plane[size_t(y * size.width + x)] += (x + y) % 2 ? 60.0f : -60.0f;
            }
        }
        PlaneStatistics s;
        measureBandEnergy(plane.data(), size.width, size.height, &s, 4);

        ref::Plane current(plane.begin(), plane.end());
        int64_t w = size.width, h = size.height;
        for (int L = 0; L < 4; ++L) {
            const ref::Plane next = ref::decimate(ref::boxMean(current, w, h, 1), w, h);
            const ref::Plane up = ref::expand(next, w / 2, h / 2, w % 2 != 0, h % 2 != 0);
            ref::Plane squares(current.size());
            for (size_t i = 0; i < current.size(); ++i) {
                squares[i] = (current[i] - up[i]) * (current[i] - up[i]);
            }
            const ref::Plane amplitude = ref::boxMean(squares, w, h, 1);
            const int64_t mx = innerMargin(w), my = innerMargin(h);
            std::vector<double> inner;
            for (int64_t y = my; y < h - my; ++y) {
                for (int64_t x = mx; x < w - mx; ++x)
                    inner.push_back(std::sqrt(amplitude[y * w + x]));
            }
            double sum = 0.0;
            for (double v : inner) sum += v;
            const double mean = sum / double(inner.size()) + kOffset;
            const double peak = steppedPeak(inner) + kOffset;
            const std::string at = std::to_string(size.width) + " x " +
                                   std::to_string(size.height) + " level " + std::to_string(L);
            EXPECT_NEAR(s[PlaneStatistics::bandMeanWord(L)], mean, 2e-3 * mean) << at;
            EXPECT_NEAR(s[PlaneStatistics::bandPeakWord(L)], peak, 0.02 * peak) << at;
            current = next;
            w /= 2;
            h /= 2;
        }
    }
}

}  // namespace
}  // namespace lumora
