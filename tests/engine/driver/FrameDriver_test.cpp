#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/CountedAllocations.h"
#include "engine/FilterEngine.h"
#include "engine/foundation/Malloc.h"
#include "engine/foundation/MallocTesting.h"
#include "engine/image/Image.h"
#include "engine/scheduling/TileTree.h"
#include "engine/spatial/DerivedFilterTables.h"
#include "engine/temporal/MotionCompensatorTesting.h"
#include "engine/temporal/NeighbourExclusion.h"
#include "platform/ErrorConsole.h"
#include "profiles/BlockStatistics.h"
#include "profiles/FrameNoiseAnalysis.h"
#include "support/FilterFixture.h"
#include "support/SyntheticClip.h"

namespace lumora {
namespace {

using testing_support::addGaussianNoise;
using testing_support::ClipMotion;
using testing_support::FilterFixture;
using testing_support::loadPlanes;
using testing_support::RgbPlanes;
using testing_support::storePlanes;
using testing_support::SyntheticClip;

const float kSigma[3] = {10.0f, 10.0f, 10.0f};
constexpr ClipMotion kMotion{2, 2, 6, -2};
constexpr const char* kIncorrectInput = "Error: Incorrect Input Data. Frame is not filtered.";

// ---- Neighbour exclusion and scene changes ----

// Measures of n neighbours with the given level-0 and level-1 values (-1 = missing).
struct Measures {
    MotionMeasures rows[10];
    Measures(std::initializer_list<int64_t> level0, std::initializer_list<int64_t> level1 = {}) {
        for (auto& row : rows) std::fill(std::begin(row), std::end(row), int64_t(-1));
        int j = 0;
        for (int64_t v : level0) rows[j++][0] = v;
        j = 0;
        for (int64_t v : level1) rows[j++][1] = v;
    }
};

std::vector<int> excludedOf(uint32_t current, std::vector<uint32_t> hashes, const Measures& m) {
    uint8_t excluded[10];
    std::memset(excluded, 7, sizeof excluded);
    excludeNeighbours(current, hashes.data(), int64_t(hashes.size()), m.rows, excluded);
    return std::vector<int>(excluded, excluded + hashes.size());
}

TEST(NeighbourExclusionTest, AnOutlierAgainstTheBetterHalfIsLeftOut) {
    // Next 1, previous 1, next 2, previous 2: positives 10, 11, 12, 90; the
    // better half averages 10, and only 90 > 40 goes.
    EXPECT_EQ(excludedOf(5, {11, 12, 13, 14}, Measures({10, 12, 90, 11})),
              (std::vector<int>{0, 0, 1, 0}));
    // A single positive value is its own mean.
    EXPECT_EQ(excludedOf(5, {11, 12}, Measures({0, 50})), (std::vector<int>{0, 0}));
    // Level 1 judges on as long as the next and previous frames have it.
    EXPECT_EQ(excludedOf(5, {11, 12, 13, 14}, Measures({10, 10, 10, 10}, {20, 20, 20, 200})),
              (std::vector<int>{0, 0, 0, 1}));
    // Without the previous frame's level 1, level 1 is not judged.
    EXPECT_EQ(excludedOf(5, {11, 12, 13, 14}, Measures({10, 10, 10, 10}, {20, -1, 20, 200})),
              (std::vector<int>{0, 0, 0, 0}));
    // A neighbour left out already does not count towards the mean.
    EXPECT_EQ(excludedOf(5, {5, 12, 13, 14}, Measures({1, 30, 30, 100})),
              (std::vector<int>{1, 0, 0, 0}));
}

TEST(NeighbourExclusionTest, UnknownRepeatedOrCurrentContentIsLeftOut) {
    const Measures even({10, 10, 10, 10});
    EXPECT_EQ(excludedOf(5, {5, 12, 13, 14}, even), (std::vector<int>{1, 0, 0, 0}));
    EXPECT_EQ(excludedOf(5, {11, Image::kUnknownHash, 13, 14}, even),
              (std::vector<int>{0, 1, 0, 0}));
    EXPECT_EQ(excludedOf(5, {11, 12, 11, 12}, even), (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(excludedOf(5, {5, 5, 5, 5}, even), (std::vector<int>{1, 1, 1, 1}));
}

TEST(NeighbourExclusionTest, ACutShowsAsAPreviousFrameMuchWorseThanTheNext) {
    struct Case {
        Measures m;
        bool cut;
    };
    const Case cases[] = {
        {Measures({100, 401}), true},
        {Measures({100, 400}), false},
        {Measures({100, 30}), false},                 // the cut lies after the current frame
        {Measures({0, 0}, {10, 41}), true},           // level 0 cannot tell: level 1 decides
        {Measures({100, 401, 5, 5}, {-1, 9}), true},  // the finest level decides first
        {Measures({-1, 500}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(detectSceneChange(c.m.rows), c.cut);
}

// ---- The frame entry and the driver ----

// Collects what the engine writes to the error log.
class LogCapture {
public:
    LogCapture() {
        descriptor_ = memfd_create("log", 0);
        previous_ = setErrorConsoleDescriptor(descriptor_);
        resetErrorConsole();
    }
    ~LogCapture() {
        setErrorConsoleDescriptor(previous_);
        close(descriptor_);
        resetErrorConsole();
    }
    std::string text() const {
        std::string out(size_t(lseek(descriptor_, 0, SEEK_END)), '\0');
        if (pread(descriptor_, out.data(), out.size(), 0) < 0) out.clear();
        return out;
    }

private:
    int descriptor_ = -1;
    int previous_ = -1;
};

bool samePixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.sampleType != b.sampleType) return false;
    const RgbPlanes pa = loadPlanes(a), pb = loadPlanes(b);
    for (int p = 0; p < 3; ++p) {
        if (pa.planes[p] != pb.planes[p]) return false;
    }
    return true;
}

class FrameDriverTest : public ::testing::Test {
protected:
    FrameDriverTest() : f(cmLumaRec601, kSigma) { f.engine.setTemporalSettings(&temporal); }
    ~FrameDriverTest() override { setPyramidBuildProbeForTesting(nullptr); }

    void useRadius(int radius, bool adaptive = false) {
        temporal.temporalRadius = radius;
        temporal.thresholdFactor = 1.0f;
        temporal.adaptiveMode = adaptive ? 5 : 0;
    }

    bool filter(const std::vector<const Image*>& window, Image& output) {
        return f.engine.filterFrame(window.data(), output);
    }

    FilterFixture f;
    TemporalSettings temporal;
    LogCapture log;
};

TEST_F(FrameDriverTest, InconsistentOrTinyWindowsAreCopiedThrough) {
    useRadius(1);
    const SyntheticClip clip(64, 48, false, stUInt8, 3, kSigma, kMotion);
    Image bare, wide, deep, interlaced;
    bare.width = 64;
    bare.height = 48;  // the size, but no pixels
    wide.create(72, 48, stUInt8, false, false, false);
    storePlanes(loadPlanes(*clip.frames[0]), stUInt16, deep);
    Image::copyFrom(interlaced, *clip.frames[2]);
    interlaced.frameStructure = fsFieldsStacked;
    const SyntheticClip narrow(39, 48, false, stUInt8, 3, kSigma, kMotion);
    const SyntheticClip shallow(64, 39, true, stUInt8, 3, kSigma, kMotion);  // 78 rows of fields

    struct Case {
        const char* what;
        std::vector<const Image*> window;
        bool logged;
    };
    const Image* const a = clip.frames[0].get();
    const Image* const b = clip.frames[1].get();
    const Image* const c = clip.frames[2].get();
    const Case cases[] = {
        {"earliest frame without pixels", {&bare, b, c}, true},
        {"earliest frame of another size", {&wide, b, c}, true},
        {"previous frame of another sample type", {&deep, b, c}, true},
        {"next frame of another structure", {a, b, &interlaced}, true},
        {"a missing frame", {a, b, nullptr}, true},
        {"narrow frames", narrow.window(1, 1), false},
        {"stacked fields under 80 rows", shallow.window(1, 1), false},
    };
    for (const Case& k : cases) {
        const std::string before = log.text();
        Image output;
        EXPECT_TRUE(filter(k.window, output)) << k.what;
        EXPECT_TRUE(samePixels(output, *k.window[1])) << k.what;
        const std::string written = log.text().substr(before.size());
        EXPECT_EQ(written.find(kIncorrectInput) != std::string::npos, k.logged) << k.what;
    }
}

TEST_F(FrameDriverTest, WithoutRadiusOnlyTheSpatialPassRuns) {
    useRadius(0);
    const SyntheticClip clip(96, 64, false, stUInt8, 1, kSigma, kMotion);
    Image output, still;
    ASSERT_TRUE(filter(clip.window(0, 0), output));
    ASSERT_TRUE(f.engine.filterImage(*clip.frames[0], still, stUInt8));
    EXPECT_TRUE(samePixels(output, still));
    EXPECT_EQ(f.engine.temporalResult, nullptr);
    EXPECT_EQ(f.engine.compensatedNeighbours[0], nullptr);
}

TEST_F(FrameDriverTest, ARepeatedFrameLeavesTheCurrentFrameAlone) {
    useRadius(2);
    const SyntheticClip clip(96, 64, false, stFloat, 1, kSigma, kMotion);
    const Image* current = clip.frames[0].get();
    Image output;
    ASSERT_TRUE(filter({current, current, current, current, current}, output));
    for (int j = 0; j < 4; ++j) EXPECT_EQ(f.engine.excludedNeighbours[j], 1) << j;
    EXPECT_TRUE(samePixels(*f.engine.temporalResult, *current));
}

TEST_F(FrameDriverTest, AdaptiveCountdownRestartsAtACut) {
    useRadius(1, true);
    // The tolerances of a profile built on pure noise, so that the analysis
    // accepts the blocks of flat noisy frames and measures every channel.
    for (BlockStatistics& stats : f.profile.analysis.blockStats) stats = calibrationFloor();
    f.profile.updateChecksum();
    // Scene A, then from frame 3 on scene B of another brightness.
    constexpr int kCut = 3;
    std::vector<std::unique_ptr<Image>> frames;
    for (int t = 0; t < kCut + 7; ++t) {
        RgbPlanes flat{160, 128, {}};
        for (auto& plane : flat.planes) plane.assign(160 * 128, t < kCut ? 80.0f : 160.0f);
        frames.push_back(std::make_unique<Image>());
        storePlanes(addGaussianNoise(flat, kSigma, 300u + uint32_t(t)), stUInt8, *frames.back());
        frames.back()->computeContentHash();
    }
    std::vector<int64_t> countdowns;
    for (int t = kCut; t < kCut + 6; ++t) {
        Image output;
        ASSERT_TRUE(filter({frames[t - 1].get(), frames[t].get(), frames[t + 1].get()}, output));
        countdowns.push_back(f.engine.adaptiveCountdown);
        EXPECT_EQ(f.engine.excludedNeighbours[1], t == kCut ? 1 : 0) << "previous of frame " << t;
    }
    EXPECT_EQ(countdowns, (std::vector<int64_t>{-16, -12, -8, -4, 0, 4}));
}

// Records the engine's progress whenever a stage polls for termination.
class ProgressRecorder : public TerminateNotifier {
public:
    explicit ProgressRecorder(const FilterEngine& engine) : engine_(engine) {}
    bool isTerminated() override {
        values.push_back(engine_.progress());
        return stopAbove >= 0.0f && values.back() > stopAbove;
    }
    std::vector<float> values;
    float stopAbove = -1.0f;

private:
    const FilterEngine& engine_;
};

TEST_F(FrameDriverTest, ProgressRunsOnceFromZeroToOneOverFieldsAndAnalysis) {
    useRadius(1, true);
    const SyntheticClip clip(160, 128, true, stUInt8, 3, kSigma, kMotion);
    ProgressRecorder recorder(f.engine);
    f.engine.terminateNotifier = &recorder;
    for (int frame = 0; frame < 2; ++frame) {
        recorder.values.clear();
        Image output;
        ASSERT_TRUE(filter(clip.window(1, 1), output));
        ASSERT_FALSE(recorder.values.empty());
        EXPECT_LT(recorder.values.front(), 0.01f);
        for (size_t i = 1; i < recorder.values.size(); ++i) {
            ASSERT_GE(recorder.values[i], recorder.values[i - 1]) << "poll " << i;
        }
        EXPECT_NEAR(f.engine.progress(), 1.0f, 1e-3f);
        // The first frame after the engine is set up is re-estimated.
        if (frame == 0) {
            EXPECT_GT(f.engine.stageTimes.adaptive, 0.0);
        }
    }
    f.engine.terminateNotifier = nullptr;
}

TEST_F(FrameDriverTest, AnAbortedFirstFieldSkipsTheSecond) {
    useRadius(1);
    const SyntheticClip clip(160, 128, true, stUInt8, 3, kSigma, kMotion);
    ProgressRecorder recorder(f.engine);
    recorder.stopAbove = 0.1f;  // inside the first field's spatial pass
    f.engine.terminateNotifier = &recorder;
    f.engine.requestAbort();  // cleared by the entry: has no effect
    Image output;
    EXPECT_FALSE(filter(clip.window(1, 1), output));
    f.engine.terminateNotifier = nullptr;
    const RgbPlanes out = loadPlanes(output), source = loadPlanes(*clip.frames[1]);
    const size_t half = out.planes[0].size() / 2;
    EXPECT_NE(std::vector<float>(out.planes[0].begin(), out.planes[0].begin() + half),
              std::vector<float>(source.planes[0].begin(), source.planes[0].begin() + half));
    EXPECT_EQ(std::vector<float>(out.planes[0].begin() + half, out.planes[0].end()),
              std::vector<float>(source.planes[0].begin() + half, source.planes[0].end()));
}

void failOnSecondFields(const Image& image) {
    if (image.frameStructure == fsField2) throw std::runtime_error("pyramid failed");
}

void failAlways(const Image&) {
    throw std::runtime_error("pyramid failed");
}

TEST_F(FrameDriverTest, AFailingMotionThreadEndsTheFrameUnfiltered) {
    useRadius(2);
    for (bool interlaced : {false, true}) {
        const SyntheticClip clip(96, 64, interlaced, stUInt8, 5, kSigma, kMotion);
        FilterEngine& engine = f.engine;
        setPyramidBuildProbeForTesting(interlaced ? failOnSecondFields : failAlways);
        Image output;
        EXPECT_FALSE(filter(clip.window(2, 2), output)) << interlaced;
        EXPECT_TRUE(samePixels(output, *clip.frames[2])) << interlaced;
        EXPECT_NE(log.text().find("pyramid failed"), std::string::npos);
        // The engine goes on with the next frame.
        setPyramidBuildProbeForTesting(nullptr);
        EXPECT_TRUE(engine.filterFrame(clip.window(2, 2).data(), output)) << interlaced;
        EXPECT_FALSE(samePixels(output, *clip.frames[2])) << interlaced;
    }
}

// A frame whose memory runs out before its output exists leaves nothing to
// hand on: not even the frame as it came can be copied into the output.
TEST_F(FrameDriverTest, AFrameWithoutMemoryForItsOutputHasNoOutput) {
    useRadius(2);
    const SyntheticClip clip(96, 64, false, stUInt8, 5, kSigma, kMotion);
    Image output;
    refuseAllocationsForTesting(true);
    EXPECT_FALSE(filter(clip.window(2, 2), output));
    refuseAllocationsForTesting(false);
    EXPECT_EQ(f.engine.frameOutcome(), FrameOutcome::noOutput);
    EXPECT_EQ(kindOf(f.engine.frameOutcome()), FrameOutcomeKind::failed);
    // The engine goes on with the next frame.
    EXPECT_TRUE(filter(clip.window(2, 2), output));
    EXPECT_EQ(f.engine.frameOutcome(), FrameOutcome::filtered);
}

TEST_F(FrameDriverTest, StatisticsTheComparisonCannotUseLeaveTheFrameUnfiltered) {
    useRadius(1);
    f.profile.analysis.planeStats[4][PlaneStatistics::bandPeakWord(3)] = 0.0f;
    f.profile.updateChecksum();
    const SyntheticClip clip(96, 64, false, stUInt8, 3, kSigma, kMotion);
    Image output;
    EXPECT_TRUE(filter(clip.window(1, 1), output));
    EXPECT_TRUE(samePixels(output, *clip.frames[1]));
}

// ---- Adaptive re-estimation ----

// Flat frames of one grey level with fresh noise of the given level per frame.
std::vector<std::unique_ptr<Image>> flatFrames(int64_t width, int64_t height, float level,
                                               float sigma, int count, uint32_t seed,
                                               bool stackedFields = false) {
    const float sigmas[3] = {sigma, sigma, sigma};
    std::vector<std::unique_ptr<Image>> frames;
    for (int t = 0; t < count; ++t) {
        RgbPlanes flat{width, height, {}};
        for (auto& plane : flat.planes) plane.assign(size_t(width * height), level);
        frames.push_back(std::make_unique<Image>());
        const RgbPlanes noisy =
            sigma > 0.0f ? addGaussianNoise(flat, sigmas, seed + uint32_t(t)) : flat;
        storePlanes(noisy, stUInt8, *frames.back());
        if (stackedFields) frames.back()->frameStructure = fsFieldsStacked;
        frames.back()->computeContentHash();
    }
    return frames;
}

class AdaptiveDriverTest : public FrameDriverTest {
protected:
    AdaptiveDriverTest() {
        // The tolerances of a profile built on pure noise, so that the
        // analysis accepts the blocks of flat noisy frames.
        for (BlockStatistics& stats : f.profile.analysis.blockStats) stats = calibrationFloor();
        f.profile.updateChecksum();
        cpuThreadCount = 1;  // one participant: the analysis visits blocks in a fixed order
    }

    // Filters frame t of frames with the given radius (frames outside the
    // clip repeat its ends).
    bool filterAt(const std::vector<std::unique_ptr<Image>>& frames, int t, int radius) {
        std::vector<const Image*> window;
        for (int k = t - radius; k <= t + radius; ++k) {
            window.push_back(frames[size_t(std::clamp<int>(k, 0, int(frames.size()) - 1))].get());
        }
        Image output;
        return filter(window, output);
    }

    // The three measures the analysis gives for a frame, on an engine of its own.
    std::vector<float> measuresOf(const Image& frame) {
        FilterEngine other;
        other.setNoiseProfile(&f.profile);
        float m[3] = {-2.0f, -2.0f, -2.0f};
        EXPECT_TRUE(
            analyzeFrameNoise(other, frame, amAdaptive, nullptr, &m[0], &m[1], &m[2], nullptr));
        return {m[0], m[1], m[2]};
    }

    std::vector<float> factors() const {
        return {f.engine.adaptiveFactors[0], f.engine.adaptiveFactors[1],
                f.engine.adaptiveFactors[2]};
    }
};

TEST_F(AdaptiveDriverTest, ANewMeasureWeighsThreeTenthsAgainstTheRunningFactor) {
    useRadius(0, true);
    const auto frames = flatFrames(160, 128, 128.0f, 13.0f, 1, 40);
    const std::vector<float> m = measuresOf(*frames[0]);
    for (float v : m)
        ASSERT_GT(std::fabs(v - 1.0f), 0.2f) << "the clip's noise is not the profile's";
    // Re-estimated on the first frame (from 1.0) and again five frames later.
    std::vector<float> expected = {1.0f, 1.0f, 1.0f};
    for (int frame = 0; frame < 6; ++frame) {
        ASSERT_TRUE(filterAt(frames, 0, 0));
        if (frame == 0 || frame == 5) {
            for (int c = 0; c < 3; ++c) expected[c] = 0.3f * m[c] + 0.7f * expected[c];
        }
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(f.engine.adaptiveFactors[c], expected[c], 1e-5f)
                << "frame " << frame << " channel " << c;
        }
    }
    // The noise tables follow the factors.
    FilterEngine other;
    other.setNoiseProfile(&f.profile);
    other.buildNoiseTables(expected[0], expected[1], expected[2]);
    EXPECT_EQ(std::memcmp(other.noiseTables, f.engine.noiseTables, sizeof other.noiseTables), 0);
}

TEST_F(AdaptiveDriverTest, EveryChannelWithoutAMeasureBringsTheNextAnalysisForward) {
    useRadius(0, true);
    // After a reconfiguration the countdown is 1: the first frame is analysed,
    // the countdown drops to 0 minus one per failed channel and, being at most
    // 0, gets the period of 5 added.
    struct Case {
        const char* what;
        float level;
        int unmeasurablePlanes;  // trailing planes whose level table is all 0
        int64_t countdown;
    };
    const Case cases[] = {
        {"every channel measured", 128.0f, 0, 5},
        {"one plane without a level", 128.0f, 1, 4},
        {"two planes without a level", 128.0f, 2, 3},
        {"every block clipped", 255.0f, 0, 2},
    };
    const NoiseProfile original = f.profile;
    for (const Case& c : cases) {
        f.profile = original;
        for (int p = 3 - c.unmeasurablePlanes; p < 3; ++p) {
            for (NoiseLevelEntry& entry : f.profile.levelTables.tables[p]) entry.level = 0.0f;
        }
        f.profile.updateChecksum();
        const auto frames = flatFrames(160, 128, c.level, c.level < 255.0f ? 10.0f : 0.0f, 1, 50);
        ASSERT_TRUE(filterAt(frames, 0, 0)) << c.what;
        EXPECT_EQ(f.engine.adaptiveCountdown, c.countdown) << c.what;
        // The next frame only counts down.
        ASSERT_TRUE(filterAt(frames, 0, 0)) << c.what;
        EXPECT_EQ(f.engine.adaptiveCountdown, c.countdown - 1) << c.what;
    }
}

TEST_F(AdaptiveDriverTest, SecondFieldsAreNotReestimated) {
    useRadius(0, true);
    const auto frames = flatFrames(160, 256, 128.0f, 10.0f, 1, 60, true);
    // First fields only: 1 -> 0 (analysed, +5) on the first frame, then one
    // step per frame.
    std::vector<int64_t> countdowns;
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(filterAt(frames, 0, 0));
        countdowns.push_back(f.engine.adaptiveCountdown);
    }
    EXPECT_EQ(countdowns, (std::vector<int64_t>{5, 4, 3}));
}

TEST_F(AdaptiveDriverTest, AReconfigurationRestartsTheCountdown) {
    const auto small = flatFrames(160, 128, 128.0f, 10.0f, 1, 70);
    const auto large = flatFrames(192, 128, 128.0f, 10.0f, 1, 71);
    struct Case {
        const char* what;
        void (*change)(FilterSettings&, TemporalSettings&);
        bool larger;
    };
    const Case cases[] = {
        {"another frame size", [](FilterSettings&, TemporalSettings&) {}, true},
        {"a filter setting",
         [](FilterSettings& s, TemporalSettings&) { s.sharpeningScale += 0.5f; }, false},
        {"the temporal threshold",
         [](FilterSettings&, TemporalSettings& t) { t.thresholdFactor = 1.5f; }, false},
        {"the adaptive mode value",
         [](FilterSettings&, TemporalSettings& t) { t.adaptiveMode = 3; }, false},
    };
    for (const Case& c : cases) {
        useRadius(0, true);
        f.engine.settingsSignature = 0;  // each case starts from a fresh configuration
        ASSERT_TRUE(filterAt(small, 0, 0));
        ASSERT_TRUE(filterAt(small, 0, 0));
        ASSERT_TRUE(filterAt(small, 0, 0));
        ASSERT_EQ(f.engine.adaptiveCountdown, 3) << c.what;
        c.change(f.settings, temporal);
        // Restarted at 1, so this frame is analysed: 0, then + 5.
        ASSERT_TRUE(filterAt(c.larger ? large : small, 0, 0)) << c.what;
        EXPECT_EQ(f.engine.adaptiveCountdown, 5) << c.what;
    }
}

TEST_F(AdaptiveDriverTest, FactorsMoveTowardTheClipsOwnNoise) {
    // The profile knows noise of 10; clips of 14 and of 7 are re-estimated on
    // frames 0, 5 and 10, each step closing 30 % of the gap to the measure.
    struct Case {
        float sigma;
        float lowest;
        float highest;
    };
    for (const Case& c : {Case{14.0f, 1.15f, 1.6f}, Case{7.0f, 0.6f, 0.92f}}) {
        f.engine.settingsSignature = 0;  // start afresh from factors of 1
        useRadius(1, true);
        const auto frames = flatFrames(160, 128, 128.0f, c.sigma, 12, 80);
        std::vector<std::vector<float>> afterAnalyses;
        for (int t = 0; t < 11; ++t) {
            ASSERT_TRUE(filterAt(frames, t, 1)) << c.sigma;
            if (t % 5 == 0) afterAnalyses.push_back(factors());
        }
        for (int ch = 0; ch < 3; ++ch) {
            const bool up = c.sigma > 10.0f;
            float previous = 1.0f;
            for (const auto& step : afterAnalyses) {
                EXPECT_EQ(step[ch] > previous, up) << c.sigma << " channel " << ch;
                previous = step[ch];
            }
            EXPECT_GT(previous, c.lowest) << c.sigma << " channel " << ch;
            EXPECT_LT(previous, c.highest) << c.sigma << " channel " << ch;
        }
    }
}

// Requests an abort as the analysis falls due: at the first poll after the
// countdown has run out (the driver's check just before the analysis).
class AbortBeforeAnalysis : public TerminateNotifier {
public:
    explicit AbortBeforeAnalysis(FilterEngine& engine) : engine_(engine) {}
    bool isTerminated() override {
        if (!fired && engine_.adaptiveCountdown == 0) {
            fired = true;
            engine_.requestAbort();
        }
        return false;
    }
    bool fired = false;

private:
    FilterEngine& engine_;
};

TEST_F(AdaptiveDriverTest, AnAbortRequestedAsTheAnalysisFallsDueEndsTheFrame) {
    for (int radius : {0, 1}) {
        useRadius(radius, true);
        f.engine.settingsSignature = 0;
        const auto frames = flatFrames(160, 128, 128.0f, 10.0f, 3, 90);
        AbortBeforeAnalysis notifier(f.engine);
        f.engine.terminateNotifier = &notifier;
        EXPECT_FALSE(filterAt(frames, 1, radius)) << radius;
        f.engine.terminateNotifier = nullptr;
        EXPECT_TRUE(notifier.fired) << radius;
        EXPECT_EQ(f.engine.abortFlag.load(), 1) << radius;
        // The next frame starts clean.
        EXPECT_TRUE(filterAt(frames, 1, radius)) << radius;
    }
}

TEST(FrameNoiseAnalysisAbortTest, TheAdaptiveModeKeepsAnAbortAlreadyRequested) {
    FilterFixture f(cmLumaRec601, kSigma);
    const auto frames = flatFrames(96, 96, 128.0f, 10.0f, 1, 95);
    float m[3];
    f.engine.requestAbort();
    EXPECT_FALSE(
        analyzeFrameNoise(f.engine, *frames[0], amAdaptive, nullptr, &m[0], &m[1], &m[2], nullptr));
    EXPECT_EQ(f.engine.abortFlag.load(), 1);
    // The user's operations start afresh.
    EXPECT_TRUE(analyzeFrameNoise(f.engine, *frames[0], amFineTune, nullptr, nullptr, nullptr,
                                  nullptr, nullptr));
}

// ---- Settings signature and the temporal weight ----

TEST_F(FrameDriverTest, ARadiusChangeRederivesTheTemporalWeight) {
    const SyntheticClip clip(96, 64, false, stUInt8, 7, kSigma, kMotion);
    for (int radius : {1, 2, 0, 3, 1}) {
        useRadius(radius);
        Image output;
        ASSERT_TRUE(filter(clip.window(3, radius), output)) << radius;
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(f.engine.channelParameters[c].temporalWeight, temporalWeightForRadius(radius))
                << "radius " << radius << " channel " << c;
        }
    }
}

TEST_F(FrameDriverTest, TreesGetTheBordersTheirBandsReach) {
    useRadius(1);
    const SyntheticClip clip(160, 128, false, stUInt8, 3, kSigma, kMotion);
    for (uint8_t veryLow : {0, 1, 0}) {
        f.settings.veryLowFrequency = veryLow;
        Image output;
        ASSERT_TRUE(filter(clip.window(1, 1), output));
        EXPECT_EQ(f.engine.spatialTree->border(), veryLow != 0 ? 32 : 16);
        EXPECT_EQ(f.engine.temporalTree->border(), 8);
    }
}

// The options and the benchmark change the thread count while motion
// threads read it.
TEST_F(FrameDriverTest, TheThreadCountMayChangeWhileFramesAreFiltered) {
    static_assert(std::atomic<int64_t>::is_always_lock_free);
    useRadius(2);
    const SyntheticClip clip(160, 128, false, stUInt8, 5, kSigma, kMotion);
    cpuThreadCount = 1;
    Image reference;
    ASSERT_TRUE(filter(clip.window(2, 2), reference));
    std::atomic<bool> done{false};
    std::thread changer([&done] {
        for (int64_t n = 0; !done.load(); ++n) cpuThreadCount = 1 + n % 4;
    });
    bool same = true;
    for (int i = 0; i < 6; ++i) {
        Image output;
        EXPECT_TRUE(filter(clip.window(2, 2), output));
        same = same && samePixels(output, reference);
    }
    done = true;
    changer.join();
    EXPECT_TRUE(same);
}

// After the first frame, whole frames (motion, temporal pass, adaptive
// analysis, spatial pass) reuse the engine's threads and memory: no thread
// is made, and neither operator new nor the host allocator is called.
TEST_F(FrameDriverTest, FramesAfterTheFirstMakeNoThreadAndAllocateNothing) {
    using testing_support::allocations;
    using testing_support::countingAllocations;
    useRadius(2, true);
    const SyntheticClip clip(192, 128, false, stUInt8, 11, kSigma, kMotion);
    std::vector<std::vector<const Image*>> windows;
    for (int c = 3; c <= 8; ++c) windows.push_back(clip.window(c, 2));
    cpuThreadCount = 4;
    setHostAllocator(testing_support::countingHostAllocate, testing_support::countingHostFree);
    {
        // An engine of its own, so that it gives its blocks back to the
        // allocator that made them.
        FilterEngine engine;
        engine.setNoiseProfile(&f.profile);
        engine.setBaseParameters(&baseFilterParameters);
        engine.setFilterSettings(&f.settings);
        engine.setTemporalSettings(&temporal);
        Image output;
        ASSERT_TRUE(engine.filterFrame(clip.window(2, 2).data(), output));
        const int64_t threadsAfterFirst = engine.threadsCreated();
        EXPECT_GE(threadsAfterFirst, 3);
        double analysisSeconds = 0.0;
        allocations = 0;
        countingAllocations = true;
        // The analysis runs again five frames after the first.
        for (const auto& window : windows) {
            ASSERT_TRUE(engine.filterFrame(window.data(), output));
            analysisSeconds += engine.stageTimes.adaptive;
        }
        countingAllocations = false;
        EXPECT_GT(analysisSeconds, 0.0) << "the analysis did not run";
        EXPECT_EQ(allocations.load(), 0);
        EXPECT_EQ(engine.threadsCreated(), threadsAfterFirst);
    }
    resetHostAllocatorForTesting();
}

}  // namespace
}  // namespace lumora
