#include "profiles/FrameNoiseAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/FilterRecords.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/Image.h"
#include "engine/image/ImageConversions.h"
#include "engine/kernels/RowPrimitives.h"
#include "profiles/BandNoiseMeasurement.h"
#include "profiles/NoiseLevelTableEdits.h"
#include "profiles/ProfileBuilding.h"

namespace lumora {
namespace {

// Per R, G, B: the noise of the profile's area (0..255 scale).
constexpr float kSigma[3] = {3.0f, 4.0f, 5.0f};
// The frames below are bright (bin 4) on the left and dark (bin 2) with
// stronger noise on the right.
constexpr float kBright = 128.0f;
constexpr float kDark = 64.0f;
constexpr float kDarkNoise = 1.5f;
constexpr int kBrightBin = 4;
constexpr int kDarkBin = 2;

// Says stop from the given poll on.
class StopAfterPolls : public TerminateNotifier {
public:
    explicit StopAfterPolls(int allowed) : allowed_(allowed) {}
    bool isTerminated() override { return ++polls_ > allowed_; }

private:
    int allowed_;
    std::atomic<int> polls_{0};
};

// An 8-bit frame of flat grey with Gaussian noise of kSigma x scale per
// plane: left of splitX brightness / noise scale of the left, then the right.
struct FrameRecipe {
    int64_t width;
    int64_t height;
    int64_t splitX;
    float left;
    float leftScale;
    float right;
    float rightScale;
};

void makeNoisyFrame(const FrameRecipe& r, uint32_t seed, Image& out) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    out.create(r.width, r.height, stUInt8, false, false, false);
    std::vector<float> plane(size_t(r.width * r.height));
    for (int p = 0; p < 3; ++p) {
        for (int64_t y = 0; y < r.height; ++y) {
            for (int64_t x = 0; x < r.width; ++x) {
                const bool left = x < r.splitX;
                const float scale = left ? r.leftScale : r.rightScale;
                plane[size_t(y * r.width + x)] =
                    (left ? r.left : r.right) + kSigma[p] * scale * gauss(generator);
            }
        }
        convertSampleRows(plane.data(), stFloat, r.width * 4, out.planes[p], stUInt8, r.width,
                          r.width, r.height);
    }
}

void makeFlatFrame(int64_t width, int64_t height, uint8_t value, Image& out) {
    out.create(width, height, stUInt8, false, false, false);
    for (int p = 0; p < 3; ++p) std::memset(out.planes[p], value, size_t(width * height));
}

class FrameNoiseAnalysisTest : public ::testing::Test {
protected:
    // The profile of a bright noise area, built once.
    static void SetUpTestSuite() {
        builtProfile_ = new NoiseProfile;
        FilterEngine engine;
        engine.setNoiseProfile(builtProfile_);
        Image area;
        makeNoisyFrame({128, 128, 128, kBright, 1.0f, kBright, 1.0f}, 1, area);
        ASSERT_TRUE(buildNoiseProfile(engine, area, true));
    }
    static void TearDownTestSuite() {
        delete builtProfile_;
        builtProfile_ = nullptr;
    }

    FrameNoiseAnalysisTest() : savedThreads_(cpuThreadCount) {
        profile = *builtProfile_;
        engine.setNoiseProfile(&profile);
    }
    ~FrameNoiseAnalysisTest() override { cpuThreadCount = savedThreads_; }

    // Bright on the left half, dark with 1.5 times the noise on the right.
    static void twoBrightnessFrame(int64_t width, int64_t height, uint32_t seed, Image& out) {
        makeNoisyFrame({width, height, width / 2, kBright, 1.0f, kDark, kDarkNoise}, seed, out);
    }

    bool adaptive(const Image& frame, const Image* second, float (&m)[3]) {
        return analyzeFrameNoise(engine, frame, amAdaptive, second, &m[0], &m[1], &m[2], nullptr);
    }

    static const NoiseProfile& builtProfile() { return *builtProfile_; }

    bool tablesUnchanged() const {
        const NoiseLevelTables& now = profile.levelTables;
        const NoiseLevelTables& built = builtProfile_->levelTables;
        return std::memcmp(now.tables, built.tables, sizeof now.tables) == 0 &&
               std::memcmp(now.undoTables, built.undoTables, sizeof now.undoTables) == 0 &&
               now.undoAvailable == built.undoAvailable;
    }

    NoiseProfile profile;
    FilterEngine engine;

private:
    static NoiseProfile* builtProfile_;
    int64_t savedThreads_;
};

NoiseProfile* FrameNoiseAnalysisTest::builtProfile_ = nullptr;

// ---- Block order ----

TEST(ShuffledIndices, FixedPseudoRandomPermutation) {
    std::vector<uint64_t> five(5), twelve(12);
    shuffledIndices(five.data(), 5);
    shuffledIndices(twelve.data(), 12);
    EXPECT_EQ(five, (std::vector<uint64_t>{1, 2, 4, 3, 0}));
    EXPECT_EQ(twelve, (std::vector<uint64_t>{1, 3, 0, 8, 2, 11, 5, 4, 9, 6, 10, 7}));

    // A full-HD frame's blocks: every block once, the same order every time.
    std::vector<uint64_t> order(1980), again(1980);
    shuffledIndices(order.data(), 1980);
    shuffledIndices(again.data(), 1980);
    EXPECT_EQ(order, again);
    std::vector<uint64_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint64_t> identity(1980);
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(sorted, identity);
    EXPECT_NE(order, identity);
    shuffledIndices(nullptr, 0);  // no blocks: nothing to touch
}

// ---- Block tests ----

class BlockScoreTest : public ::testing::Test {
protected:
    BlockScoreTest() {
        std::mt19937 generator(5);
        std::normal_distribution<float> gauss(100.0f, 4.0f);
        std::vector<float> block(32 * 32);
        for (float& v : block) v = gauss(generator);
        GrowingMemoryStack stack;
        measureBandNoise(block.data(), 32, 32, noise, 2, 2, stack);
        for (float& v : tolerances.values) v = 0.5f;
    }

    // Every amplitude word of levels 0 and 1 times k: the same noise, louder.
    static PlaneStatistics louder(const PlaneStatistics& s, float k) {
        PlaneStatistics out = s;
        for (int w : {0, 1, 4, 5, 152, 153}) out[w] *= k;
        for (int w = 120; w < 136; ++w) out[w] *= k;
        return out;
    }

    PlaneStatistics noise;
    BlockStatistics tolerances;
};

TEST_F(BlockScoreTest, ScoresTheLevelAgainstTheFirstThreshold) {
    struct Case {
        float k;
        float score;
    };
    // Ramp(k, 2) on both peaks: 1 up to 1.5, 0.5 at 2, 0 from 2.5.
    for (const Case& c : {Case{1.0f, 1.0f}, Case{1.5f, 1.0f}, Case{2.0f, 0.25f}, Case{2.5f, 0.0f},
                          Case{0.5f, 1.0f}}) {
        EXPECT_NEAR(uniformBlockScore(louder(noise, c.k), noise, tolerances, 2.0f, 4.0f), c.score,
                    1e-5f)
            << c.k;
    }
}

TEST_F(BlockScoreTest, ADominantDirectionLowersTheScore) {
    PlaneStatistics edge = noise;
    edge[120] *= 3.0f;  // direction 0 of level 0 responds three times as much
    // Deviation 2 against a width of 0.5 x 4: Ramp(2, 2) = 0.5.
    EXPECT_NEAR(uniformBlockScore(edge, noise, tolerances, 2.0f, 4.0f), 0.5f, 1e-5f);

    PlaneStatistics rough = noise;
    rough[PlaneStatistics::amplitudeVariationWord(0, 1)] *= 4.0f;
    EXPECT_LT(uniformBlockScore(rough, noise, tolerances, 2.0f, 4.0f), 0.5f);
    // A tolerance of 0 leaves that word out.
    tolerances[17 + 1] = 0.0f;
    EXPECT_NEAR(uniformBlockScore(rough, noise, tolerances, 2.0f, 4.0f), 1.0f, 1e-5f);
}

TEST_F(BlockScoreTest, QuieterMeansNoPeakAboveTheProfile) {
    EXPECT_EQ(quieterThanProfile(noise, noise), 1.0f);
    EXPECT_EQ(quieterThanProfile(louder(noise, 0.8f), noise), 1.0f);
    for (int word : {4, 5, 120, 127, 128, 135}) {
        PlaneStatistics p = noise;
        p[word] *= 1.01f;
        EXPECT_EQ(quieterThanProfile(p, noise), 0.0f) << word;
    }
    PlaneStatistics p = noise;
    p[0] *= 2.0f;  // band means are not compared
    p[152] *= 2.0f;
    EXPECT_EQ(quieterThanProfile(p, noise), 1.0f);
}

// ---- Bin medians ----

class BinMediansTest : public ::testing::Test {
protected:
    BinMediansTest() {
        for (int b = 0; b < kBrightnessBins; ++b) {
            storage[b].resize(16);
            lists[b].values = storage[b].data();
        }
        measure(1, 1.2f);
        measure(3, 2.0f);
        measure(6, 1.6f);
        table[5].level = 0.7f;
        table[5].estimated = 1;
    }

    void measure(int bin, float level) {
        table[bin].level = level;
        table[bin].measurementCount = 1;
    }

    void fill(int bin, std::vector<float> values) {
        std::copy(values.begin(), values.end(), storage[bin].begin());
        lists[bin].count = int64_t(values.size());
    }

    std::vector<float> storage[kBrightnessBins];
    RatioList lists[kBrightnessBins];
    NoiseLevelEntry table[kBrightnessBins];
};

TEST_F(BinMediansTest, TooFewValuesKeepTheOldEntry) {
    fill(1, {0.5f, 0.6f, 0.7f});
    NoiseLevelEntry before[kBrightnessBins];
    std::memcpy(before, table, sizeof table);
    applyBinMedians(lists, table, amBlockFineTune);
    EXPECT_EQ(std::memcmp(before, table, sizeof table), 0);

    // Mode 1 wants eight.
    fill(3, {1, 1, 1, 1, 1, 1, 1});
    applyBinMedians(lists, table, amFineTune);
    EXPECT_EQ(std::memcmp(before, table, sizeof table), 0);
}

TEST_F(BinMediansTest, MediansAreFiledAndTheOtherLevelsFollow) {
    fill(1, {0.5f, 0.6f, 0.7f});        // three: no median
    fill(3, {0.9f, 1.0f, 1.1f, 1.2f});  // four: median between 1.0 and 1.1
    fill(7, {3.4f, 3.5f, 3.6f, 3.7f});  // a new bin, too high
    applyBinMedians(lists, table, amBlockFineTune);

    const NoiseLevelEntry& three = table[3];
    EXPECT_GT(three.level, 1.0f);
    EXPECT_LE(three.level, 1.1f);
    EXPECT_EQ(three.measurementCount, 1);
    EXPECT_EQ(three.estimated, 0);
    EXPECT_EQ(three.tooHigh, 0);
    EXPECT_EQ(table[7].tooHigh, 1);
    EXPECT_EQ(table[7].measurementCount, 1);

    // Only bin 3 had a level before: its change scales every other bin that
    // had one, as estimates; bins never measured stay.
    const float change = three.level / 2.0f;
    for (int b : {1, 5, 6}) {
        EXPECT_EQ(table[b].estimated, 1) << b;
        EXPECT_EQ(table[b].measurementCount, 0) << b;
    }
    EXPECT_FLOAT_EQ(table[1].level, 1.2f * change);
    EXPECT_FLOAT_EQ(table[5].level, 0.7f * change);
    EXPECT_FLOAT_EQ(table[6].level, 1.6f * change);
    EXPECT_EQ(table[0].level, 1.0f);
    EXPECT_EQ(table[0].estimated, 0);
}

// ---- Whole frames ----

TEST_F(FrameNoiseAnalysisTest, FineTuningFindsTheLevelOfEachBrightness) {
    Image frame;
    twoBrightnessFrame(256, 256, 2, frame);
    cpuThreadCount = 4;
    for (int mode : {amBlockFineTune, amFineTune}) {
        profile = builtProfile();
        ASSERT_TRUE(
            analyzeFrameNoise(engine, frame, mode, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_NEAR(engine.progress(), 1.0f, 1e-5f);
        const NoiseLevelTables& t = profile.levelTables;
        EXPECT_EQ(t.undoAvailable, 1);
        EXPECT_EQ(std::memcmp(t.undoTables, builtProfile().levelTables.tables, sizeof t.undoTables),
                  0);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(t.tables[c][kBrightBin].level, 1.0f, 0.1f) << "mode " << mode << " " << c;
            EXPECT_NEAR(t.tables[c][kDarkBin].level, kDarkNoise, 0.15f) << "mode " << mode << c;
            EXPECT_EQ(t.tables[c][kDarkBin].measurementCount, 1);
            // The bins without blocks are estimated from the two measured ones.
            EXPECT_EQ(t.tables[c][3].estimated, 1);
            EXPECT_NEAR(t.tables[c][3].level, 0.5f * (t.tables[c][2].level + t.tables[c][4].level),
                        1e-3f);
        }
    }
}

TEST_F(FrameNoiseAnalysisTest, AdaptiveMeasuresTheFrameAgainstTheProfile) {
    Image frame;
    twoBrightnessFrame(256, 256, 3, frame);
    cpuThreadCount = 3;
    float m[3] = {0, 0, 0};
    ASSERT_TRUE(adaptive(frame, nullptr, m));
    // The upper-third ratios of both bins, averaged: about (1 + 1.5) / 2.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[c], 1.25f, 0.1f) << c;
    EXPECT_TRUE(tablesUnchanged());

    // A second frame with its own noise is static content: the same blocks
    // pass. The frame itself as the second frame differs by nothing, which
    // is not noise: every block fails.
    Image next;
    twoBrightnessFrame(256, 256, 4, next);
    float withNext[3] = {0, 0, 0};
    ASSERT_TRUE(adaptive(frame, &next, withNext));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(withNext[c], m[c], 0.1f) << c;
    float same[3] = {0, 0, 0};
    ASSERT_TRUE(adaptive(frame, &frame, same));
    for (float v : same) EXPECT_EQ(v, -1.0f);

    // Without all three pointers nothing is written.
    float untouched = 7.0f;
    ASSERT_TRUE(analyzeFrameNoise(engine, frame, amAdaptive, nullptr, &untouched, nullptr, nullptr,
                                  nullptr));
    EXPECT_EQ(untouched, 7.0f);
}

// The adaptive measures as one thread gets them measuring every plane of
// every block it takes, as the block tests are written down.
void referenceAdaptiveMeasures(const Image& frame, const NoiseProfile& profile, float (&m)[3]) {
    const ProfileAnalysis& analysis = profile.analysis;
    const int64_t columns = frame.width / kAnalysisBlockSize;
    const int64_t count = columns * (frame.height / kAnalysisBlockSize);
    std::vector<uint64_t> order(static_cast<size_t>(count));
    shuffledIndices(order.data(), uint64_t(count));
    std::vector<int64_t> blockAt(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) blockAt[size_t(order[size_t(k)])] = k;
    std::vector<float> lists[3][kBrightnessBins];
    GrowingMemoryStack stack;
    Image block;
    block.create(kAnalysisBlockSize, kAnalysisBlockSize, stUInt8, false, false, false);
    std::vector<float> planes[3];
    for (auto& plane : planes) plane.resize(size_t(kAnalysisBlockSize * kAnalysisBlockSize));
    for (int64_t i = 0; i < count; ++i) {
        const int64_t top = blockAt[size_t(i)] / columns * kAnalysisBlockSize;
        const int64_t left = blockAt[size_t(i)] % columns * kAnalysisBlockSize;
        for (int p = 0; p < 3; ++p) {
            for (int64_t y = 0; y < kAnalysisBlockSize; ++y) {
                std::memcpy(
                    static_cast<uint8_t*>(block.planes[p]) + y * kAnalysisBlockSize,
                    static_cast<const uint8_t*>(frame.planes[p]) + (top + y) * frame.width + left,
                    size_t(kAnalysisBlockSize));
            }
        }
        uint8_t clipped[3] = {};
        block.detectClipping(&clipped[0], &clipped[1], &clipped[2]);
        if (clipped[0] != 0 || clipped[1] != 0 || clipped[2] != 0) continue;
        block.toFloatPlanes(planes[0].data(), planes[1].data(), planes[2].data());
        int bins[3];
        bool full = true;
        for (int c = 0; c < 3; ++c) {
            float mean = 0.0f;
            rowMean(planes[c].data(), &mean, int64_t(planes[c].size()));
            bins[c] = brightnessBin(mean);
            full = full && int64_t(lists[c][bins[c]].size()) >= kRatiosPerBin;
        }
        if (full) continue;
        PlaneStatistics stats[3];
        float s = 1.0f;
        bool quieter = true;
        for (const int c : {1, 0, 2}) {
            measureBandNoise(planes[c].data(), kAnalysisBlockSize, kAnalysisBlockSize, stats[c], 2,
                             2, stack);
            s *= uniformBlockScore(stats[c], analysis.planeStats[c], analysis.blockStats[c], 2.0f,
                                   4.0f);
            quieter = quieter && quieterThanProfile(stats[c], analysis.planeStats[c]) != 0.0f;
        }
        if (!(quieter || s > 0.5f)) continue;
        for (int c = 0; c < 3; ++c) {
            const int peak = PlaneStatistics::bandPeakWord(0);
            lists[c][bins[c]].push_back(stats[c][peak] / analysis.planeStats[c][peak]);
        }
    }
    for (int c = 0; c < 3; ++c) {
        double sum = 0.0;
        int bins = 0;
        for (int b = 0; b < kBrightnessBins; ++b) {
            const float level = profile.levelTables.tables[c][b].level;
            const std::vector<float>& list = lists[c][b];
            if (level == 0.0f || list.size() < 3) continue;
            sum += quantileByBisection(list.data(), 0.66f, int64_t(list.size())) / level;
            ++bins;
        }
        m[c] = bins > 0 ? float(sum / double(bins)) : -1.0f;
    }
}

// Blocks that fail or pass the score on each plane, louder or quieter than
// the profile: the measures are those of scoring every plane of every block.
TEST_F(FrameNoiseAnalysisTest, AdaptiveMeasuresAreThoseOfScoringEveryPlane) {
    Image frame;
    makeNoisyFrame({320, 256, 160, kBright, 1.0f, kDark, 0.5f}, 11, frame);
    // Stripes in one plane per band of rows, none in the last band.
    for (int64_t y = 0; y < 192; ++y) {
        auto* row = static_cast<uint8_t*>(frame.planes[(y / 64 + 1) % 3]) + y * frame.width;
        for (int64_t x = 0; x < frame.width; ++x) row[x] = uint8_t(row[x] + ((x + y) / 3 % 2) * 12);
    }
    // The last band's left half louder than the profile: its blocks still
    // pass, with lower scores.
    for (int p = 0; p < 3; ++p) {
        for (int64_t y = 192; y < 256; ++y) {
            auto* row = static_cast<uint8_t*>(frame.planes[p]) + y * frame.width;
            for (int64_t x = 0; x < 160; ++x) {
                row[x] = uint8_t(std::lround(kBright + (float(row[x]) - kBright) * 1.7f));
            }
        }
    }
    float expected[3];
    referenceAdaptiveMeasures(frame, profile, expected);
    for (int64_t threads : {1, 3}) {
        cpuThreadCount = threads;
        float m[3] = {0, 0, 0};
        ASSERT_TRUE(adaptive(frame, nullptr, m));
        for (int c = 0; c < 3; ++c) {
            EXPECT_NE(m[c], -1.0f) << c;
            EXPECT_EQ(std::memcmp(&m[c], &expected[c], sizeof m[c]), 0)
                << threads << " threads, plane " << c << ": " << m[c] << " vs " << expected[c];
        }
    }
}

TEST_F(FrameNoiseAnalysisTest, FramesWithoutUsableBlocks) {
    float m[3] = {0, 0, 0};
    Image flat;  // every block clipped
    makeFlatFrame(128, 96, 90, flat);
    ASSERT_TRUE(adaptive(flat, nullptr, m));
    for (float v : m) EXPECT_EQ(v, -1.0f);
    EXPECT_NEAR(engine.progress(), 1.0f, 1e-5f);

    Image narrow;  // no whole block
    twoBrightnessFrame(31, 500, 5, narrow);
    m[0] = m[1] = m[2] = 0.0f;
    ASSERT_TRUE(adaptive(narrow, nullptr, m));
    for (float v : m) EXPECT_EQ(v, -1.0f);

    // Modes 0 and 1 then only save the undo copy and refit.
    ASSERT_TRUE(
        analyzeFrameNoise(engine, flat, amFineTune, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(profile.levelTables.undoAvailable, 1);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(profile.levelTables.tables[c][kBrightBin].measurementCount, 1);
    }
}

TEST_F(FrameNoiseAnalysisTest, RefusesWhatItCannotAnalyse) {
    Image frame;
    twoBrightnessFrame(64, 64, 6, frame);
    EXPECT_FALSE(analyzeFrameNoise(engine, frame, 3, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(analyzeFrameNoise(engine, frame, -1, nullptr, nullptr, nullptr, nullptr, nullptr));
    profile.analysis.built = 0;
    EXPECT_FALSE(
        analyzeFrameNoise(engine, frame, amFineTune, nullptr, nullptr, nullptr, nullptr, nullptr));
    profile.analysis.built = 1;
    EXPECT_TRUE(tablesUnchanged());
}

// The blocks are analysed in waves and filed in visiting order, so a full
// bin skips the same blocks whatever the thread count and the scheduling:
// every run gives the single-thread result exactly.
TEST_F(FrameNoiseAnalysisTest, EveryThreadCountGivesTheSingleThreadResult) {
    Image frame;
    twoBrightnessFrame(384, 256, 7, frame);  // 48 blocks per bin: the lists fill up
    NoiseLevelTables reference;
    float referenceMeasures[3] = {};
    for (int64_t threads : {1, 2, 3, 5, 8, 8, 8}) {
        cpuThreadCount = threads;
        profile = builtProfile();
        ASSERT_TRUE(analyzeFrameNoise(engine, frame, amBlockFineTune, nullptr, nullptr, nullptr,
                                      nullptr, nullptr));
        EXPECT_NEAR(engine.progress(), 1.0f, 1e-5f) << threads;
        float m[3] = {};
        ASSERT_TRUE(adaptive(frame, nullptr, m));
        EXPECT_NEAR(engine.progress(), 1.0f, 1e-5f) << threads;
        if (threads == 1) {
            reference = profile.levelTables;
            std::copy(std::begin(m), std::end(m), referenceMeasures);
            continue;
        }
        EXPECT_EQ(
            std::memcmp(profile.levelTables.tables, reference.tables, sizeof reference.tables), 0)
            << threads << " threads";
        for (int c = 0; c < 3; ++c) EXPECT_EQ(m[c], referenceMeasures[c]) << threads << " " << c;
    }
}

TEST_F(FrameNoiseAnalysisTest, AbortEndsPromptlyAndChangesNothing) {
    Image frame;
    twoBrightnessFrame(384, 256, 8, frame);
    cpuThreadCount = 4;
    StopAfterPolls notifier(3);  // three blocks at most, then stop
    engine.terminateNotifier = &notifier;
    engine.requestAbort();  // a stale request does not count: the call clears it
    EXPECT_FALSE(
        analyzeFrameNoise(engine, frame, amFineTune, nullptr, nullptr, nullptr, nullptr, nullptr));
    engine.terminateNotifier = nullptr;
    EXPECT_EQ(engine.abortFlag.load(), 1);
    EXPECT_LE(engine.progress(), 3.5f / 96.0f);
    EXPECT_TRUE(tablesUnchanged());

    // Caller stacks come back balanced after an abort, too.
    std::vector<GrowingMemoryStack> stacks(FilterEngine::kMaxThreads);
    StopAfterPolls again(5);
    engine.terminateNotifier = &again;
    float m[3] = {5, 5, 5};
    EXPECT_FALSE(
        analyzeFrameNoise(engine, frame, amAdaptive, nullptr, &m[0], &m[1], &m[2], stacks.data()));
    engine.terminateNotifier = nullptr;
    EXPECT_EQ(m[0], 5.0f);
    for (const GrowingMemoryStack& s : stacks) EXPECT_EQ(s.frameDepth(), 0);
}

// ---- The block tests' thresholds of each mode ----

// Profile ratios of one plane: the block's level-0 and level-1 words over
// the profile's.
struct PlaneRatios {
    double r0, r1;
};
using Ratios = std::array<PlaneRatios, 3>;

Ratios sameRatios(double r0, double r1) {
    return {PlaneRatios{r0, r1}, PlaneRatios{r0, r1}, PlaneRatios{r0, r1}};
}

// Frames tiled with copies of one 32 x 32 grey noise block (the same in
// each plane), and a profile whose statistics are that block's own with the
// level words scaled down: every block then has known ratios to the profile.
class ModeThresholdTest : public ::testing::Test {
protected:
    ModeThresholdTest() {
        std::mt19937 generator(21);
        std::normal_distribution<float> gauss(128.0f, 10.0f);
        for (float& v : block) v = std::round(std::clamp(gauss(generator), 88.0f, 168.0f));
        GrowingMemoryStack stack;
        measureBandNoise(block.data(), 32, 32, blockStats, 2, 2, stack);
        tiledFrame(
            kWidth / 32, 1, [](int, int64_t) { return 1.0f; }, frame);
        bin = brightnessBin(std::accumulate(block.begin(), block.end(), 0.0f) / 1024.0f);
    }

    // columns x rows blocks; block i of plane p holds the noise scaled by the
    // integer gain(p, i), so that its statistics are exactly that many times
    // the block's.
    template <typename Gain>
    void tiledFrame(int64_t columns, int64_t rows, Gain gain, Image& out) const {
        const int64_t width = 32 * columns;
        std::vector<float> plane(size_t(width * 32 * rows));
        out.create(width, 32 * rows, stUInt8, false, false, false);
        for (int p = 0; p < 3; ++p) {
            for (int64_t y = 0; y < 32 * rows; ++y) {
                for (int64_t x = 0; x < width; ++x) {
                    const float k = gain(p, (y / 32) * columns + x / 32);
                    plane[size_t(y * width + x)] =
                        128.0f + k * (block[(y % 32) * 32 + x % 32] - 128.0f);
                }
            }
            convertSampleRows(plane.data(), stFloat, width * 4, out.planes[p], stUInt8, width,
                              width, 32 * rows);
        }
    }

    // A float neighbour frame whose difference to `first` is plane c's
    // noise times k[c] (its band peaks are k[c] times the block's), plus in
    // the red plane `smooth` times a blurred coarse noise, which raises the
    // level-1 peak of the difference far more than the level-0 one.
    static void movedFrame(const Image& first, const std::array<double, 3>& k, float smooth,
                           Image& out) {
        std::mt19937 generator(22);
        std::normal_distribution<float> gauss(0.0f, 10.0f);
        float coarse[8][8];
        for (auto& row : coarse)
            for (float& v : row) v = gauss(generator);
        out.create(first.width, first.height, stFloat, false, false, false);
        for (int p = 0; p < 3; ++p) {
            const auto* in = static_cast<const uint8_t*>(first.planes[p]);
            auto* moved = static_cast<float*>(out.planes[p]);
            for (int64_t i = 0; i < first.width * first.height; ++i) {
                const int64_t x = i % first.width % 32, y = i / first.width % 32;
                const float extra = p == 0 ? smooth * blurredCell(coarse, x, y) : 0.0f;
                moved[i] = float(in[i] + k[size_t(p)] * (in[i] - 128.0)) + extra;
            }
        }
    }

    // The 5 x 5 mean around (x, y) of 4 x 4 cells of `coarse`, clamped at the block's edges.
    static float blurredCell(const float (&coarse)[8][8], int64_t x, int64_t y) {
        float sum = 0.0f;
        for (int64_t dy = -2; dy <= 2; ++dy) {
            for (int64_t dx = -2; dx <= 2; ++dx) {
                sum += coarse[std::clamp<int64_t>(y + dy, 0, 31) / 4]
                             [std::clamp<int64_t>(x + dx, 0, 31) / 4];
            }
        }
        return sum / 25.0f;
    }

    void useProfile(float r0, float r1) { useProfile(sameRatios(r0, r1)); }

    // Level 0 of plane c's profile lies ratios[c].r0 below the block's, level 1 r1 below.
    void useProfile(const Ratios& ratios) {
        profile = NoiseProfile();
        profile.analysis.built = 1;
        for (int c = 0; c < 3; ++c) {
            PlaneStatistics q = blockStats;
            for (int L = 0; L < 2; ++L) {
                const auto r = float(L == 0 ? ratios[size_t(c)].r0 : ratios[size_t(c)].r1);
                q[PlaneStatistics::bandMeanWord(L)] /= r;
                q[PlaneStatistics::bandPeakWord(L)] /= r;
            }
            profile.analysis.planeStats[c] = q;
            for (float& t : profile.analysis.blockStats[c].values) t = 1.0f;
            profile.analysis.blockStats[c][0] = kShapeTolerance;
            for (NoiseLevelEntry& entry : profile.levelTables.tables[c]) {
                entry.level = 1.0f;
                entry.measurementCount = 1;
            }
        }
        profile.updateChecksum();
        engine.setNoiseProfile(&profile);
    }

    // The three adaptive measures of the frame (with an optional neighbour).
    std::array<float, 3> measures(const Image& f, const Image* second = nullptr) {
        std::array<float, 3> m{};
        EXPECT_TRUE(analyzeFrameNoise(engine, f, amAdaptive, second, &m[0], &m[1], &m[2], nullptr));
        return m;
    }

    static constexpr int64_t kWidth = 256;
    static constexpr float kShapeTolerance = 0.1f;
    std::vector<float> block = std::vector<float>(32 * 32);
    PlaneStatistics blockStats;
    Image frame;
    int bin = 0;
    NoiseProfile profile;
    FilterEngine engine;
};

TEST_F(ModeThresholdTest, EachModeJudgesLevelAndShapeWithItsOwnThresholds) {
    // From the rules: a block's score per plane is Ramp(r0, a) Ramp(r1, a)
    // Ramp(dev(r1, r0), t0 b) with Ramp(x, w) = clamp(2.5 - 2 x / w, 0, 1);
    // the three planes multiply, and more than 0.5 files the block. In the
    // adaptive mode a block whose peaks are nowhere above the profile's in
    // any of the three planes is filed whatever its score.
    struct Mode {
        int mode;
        double a, b;
    };
    const Mode modes[] = {
        {amBlockFineTune, 3.0, 4.0}, {amFineTune, 2.0, 3.0}, {amAdaptive, 2.0, 4.0}};
    const auto ramp = [](double x, double w) { return std::clamp(2.5 - 2.0 * x / w, 0.0, 1.0); };
    const PlaneRatios even{1.0, 1.0}, loud{2.8, 2.8}, quiet{0.3, 0.9};
    const Ratios cases[] = {sameRatios(1.5, 1.5),
                            sameRatios(2.1, 2.1),
                            sameRatios(2.8, 2.8),
                            sameRatios(1.2, 1.56),
                            sameRatios(1.2, 1.4),
                            sameRatios(1.0, 1.0),
                            // One plane alone decides: the red plane, then the blue one.
                            {loud, even, even},
                            {even, even, loud},
                            // Quieter everywhere but out of shape: only the adaptive mode files it,
                            // and not when one plane is louder at one level.
                            {quiet, quiet, quiet},
                            {PlaneRatios{1.2, 0.9}, quiet, quiet},
                            {quiet, PlaneRatios{1.2, 0.9}, quiet},
                            {quiet, quiet, PlaneRatios{0.3, 1.1}}};
    cpuThreadCount = 1;
    int accepted = 0, refused = 0;
    for (const Ratios& r : cases) {
        for (const Mode& m : modes) {
            useProfile(r);
            double score = 1.0;
            bool quieter = true;
            for (const PlaneRatios& p : r) {
                const double dev = std::max(p.r0, p.r1) / std::min(p.r0, p.r1) - 1.0;
                score *= ramp(p.r0, m.a) * ramp(p.r1, m.a) * ramp(dev, kShapeTolerance * m.b);
                quieter = quieter && p.r0 <= 1.0 && p.r1 <= 1.0;
            }
            const bool files = score > 0.5 || (m.mode == amAdaptive && quieter);
            (files ? accepted : refused) += 1;
            std::string what = "mode " + std::to_string(m.mode);
            for (const PlaneRatios& p : r) {
                what += " (" + std::to_string(p.r0) + ", " + std::to_string(p.r1) + ")";
            }
            if (m.mode == amAdaptive) {
                const std::array<float, 3> v = measures(frame);
                for (int c = 0; c < 3; ++c) {
                    if (files) {
                        EXPECT_NEAR(v[size_t(c)], r[size_t(c)].r0, 0.02 * r[size_t(c)].r0) << what;
                    } else {
                        EXPECT_EQ(v[size_t(c)], -1.0f) << what;
                    }
                }
            } else {
                ASSERT_TRUE(analyzeFrameNoise(engine, frame, m.mode, nullptr, nullptr, nullptr,
                                              nullptr, nullptr));
                for (int c = 0; c < 3; ++c) {
                    const float level = profile.levelTables.tables[c][bin].level;
                    if (files) {
                        EXPECT_NEAR(level, r[size_t(c)].r0, 0.02 * r[size_t(c)].r0) << what;
                    } else {
                        EXPECT_EQ(level, 1.0f) << what;
                    }
                }
            }
        }
    }
    EXPECT_GT(accepted, 8);
    EXPECT_GT(refused, 8);
}

// A block is static when, in every plane and at levels 0 and 1, the
// difference to the neighbour frame peaks at least as high as the block's
// own plane and at most twice as high. The green plane is twice as noisy
// as the others here (its profile level too), so that each plane must be
// held against its own peaks.
TEST_F(ModeThresholdTest, StaticBlocksDifferFromTheNeighbourByOneToTwoTimesTheirNoise) {
    const struct {
        std::array<double, 3> k;
        bool isStatic;
        float smooth = 0.0f;
    } cases[] = {
        {{1.1, 1.1, 1.1}, true},
        {{1.9, 1.9, 1.9}, true},
        {{0.9, 0.9, 0.9}, false},
        {{2.1, 2.1, 2.1}, false},
        {{0.9, 1.5, 1.5}, false},
        {{1.5, 0.9, 1.5}, false},
        {{1.5, 1.5, 0.9}, false},
        {{2.1, 1.5, 1.5}, false},
        {{1.5, 1.5, 2.1}, false},
        // Red level 0 stays within 1 to 2 times the block's peak, level 1 goes far above.
        {{1.5, 1.5, 1.5}, false, 2.0f},
    };
    cpuThreadCount = 1;
    useProfile({PlaneRatios{1.0, 1.0}, PlaneRatios{0.5, 0.5}, PlaneRatios{1.0, 1.0}});
    Image first;
    tiledFrame(
        kWidth / 32, 1, [](int p, int64_t) { return p == 1 ? 2.0f : 1.0f; }, first);
    for (const auto& c : cases) {
        Image next;
        movedFrame(first, c.k, c.smooth, next);
        const std::array<float, 3> m = measures(first, &next);
        for (float v : m) {
            EXPECT_EQ(v != -1.0f, c.isStatic) << c.k[0] << " " << c.k[1] << " " << c.k[2];
        }
    }
}

// quantileByBisection as defined: from the rms, step up and turn with half
// the step whenever the count below the probe crosses the target, until the
// count is the target or after the eighth turn.
double referenceQuantile(const std::vector<double>& values, double fraction) {
    const auto target = int64_t(fraction * double(values.size()));
    double squares = 0.0;
    for (double v : values) squares += v * v;
    double v = std::sqrt(squares / double(values.size()));
    double step = v;
    for (int reversals = 0;;) {
        v += step;
        const auto below =
            std::count_if(values.begin(), values.end(), [v](double x) { return x < v; });
        if (below == target) return v;
        if ((below > target && step > 0) || (below < target && step < 0)) {
            step = -step / 2;
            if (++reversals == 8) return v;
        }
    }
}

// The adaptive measure is the 66 % level of a bin's ratios. A full bin of
// 32 blocks, `quiet` of them with the ratio 0.3 and the rest 0.9, puts it
// near 0.3 from 22 quiet blocks on (the target count 21 lies inside them),
// between the two at 21 and near 0.9 below; 3 blocks have the target 1,
// where 0.67 would already ask for 2.
TEST_F(ModeThresholdTest, AdaptiveMeasureTakesTheTwoThirdsLevelOfTheRatios) {
    const struct {
        int64_t columns, rows;
        int quiet;
    } cases[] = {{8, 4, 20}, {8, 4, 21}, {8, 4, 22}, {3, 1, 1}, {3, 1, 2}};
    cpuThreadCount = 1;
    useProfile(0.3f, 0.3f);
    for (const auto& c : cases) {
        Image f;
        const int quiet = c.quiet;
        tiledFrame(
            c.columns, c.rows, [quiet](int, int64_t i) { return i < quiet ? 1.0f : 3.0f; }, f);
        std::vector<double> ratios(size_t(c.columns * c.rows), 0.9);
        std::fill(ratios.begin(), ratios.begin() + quiet, 0.3);
        const double expected = referenceQuantile(ratios, 0.66);
        for (float v : measures(f)) {
            EXPECT_NEAR(v, expected, 0.01 * expected) << quiet << " of " << ratios.size();
        }
    }
}

}  // namespace
}  // namespace lumora
