#include "engine/FilterEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "engine/image/Image.h"

namespace lumora {
namespace {

TEST(FilterRecordsTest, BaseBlockHoldsTheConstantValues) {
    static_assert(sizeof(BaseFilterParameters) == 88, "88-byte block");
    static_assert(sizeof(TemporalSettings) == 16, "16-byte record");
    const BaseFilterParameters& b = baseFilterParameters;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(b.noiseThresholds[k], 1.6f);
        EXPECT_EQ(b.reductionAmounts[k], 1.0f);
        EXPECT_EQ(b.sharpeningScales[k], 1.0f);
        EXPECT_EQ(b.sharpeningAmounts[k], 1.0f);
    }
    EXPECT_EQ(b.temporalWeight, 0.0f);
    EXPECT_EQ(b.aggressiveSharpening, 0);
    EXPECT_EQ(b.smoothEdges, 0);
    EXPECT_EQ(b.secondaryNoiseTest, 1);
    EXPECT_EQ(b.highResolution, 0);
    EXPECT_EQ(b.bandCount, 4);
    EXPECT_EQ(b.directionSet, 2);
}

class StopAfter : public TerminateNotifier {
public:
    bool isTerminated() override { return terminated; }
    bool terminated = false;
};

TEST(FilterEngineTest, NewEngineReportsNoProgressAndNoAbort) {
    FilterEngine engine;
    EXPECT_EQ(engine.progress(), 0.0f);
    EXPECT_FALSE(engine.pollAbort());
    EXPECT_EQ(engine.gpuFailed.load(), 0);
    EXPECT_EQ(engine.adaptiveCountdown, 1);
    EXPECT_EQ(engine.threadStacks, nullptr);
}

TEST(FilterEngineTest, AbortIsLatchedFromNotifierOrRequest) {
    FilterEngine engine;
    StopAfter notifier;
    engine.terminateNotifier = &notifier;
    EXPECT_FALSE(engine.pollAbort());
    notifier.terminated = true;
    EXPECT_TRUE(engine.pollAbort());
    notifier.terminated = false;
    EXPECT_TRUE(engine.pollAbort()) << "latched until an operation clears it";
    try {
        engine.throwIfAborted();
        FAIL() << "no exception";
    } catch (ProcessingError e) {
        EXPECT_EQ(e, peAborted);
    }

    FilterEngine other;
    other.requestAbort();
    EXPECT_TRUE(other.pollAbort());
}

TEST(FilterEngineTest, ConcurrentProgressAdditionsAreNotLost) {
    FilterEngine engine;
    constexpr int kThreads = 8;
    constexpr int kAdds = 4096;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kAdds; ++i) engine.addProgress(1.0f / 32768.0f);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(engine.progress(), 1.0f);  // powers of two: exact in float
    engine.resetProgress();
    EXPECT_EQ(engine.progress(), 0.0f);
}

TEST(FilterEngineTest, ClearGpuFailureResetsTheFlag) {
    FilterEngine engine;
    engine.gpuFailed.store(1);
    engine.clearGpuFailure();
    EXPECT_EQ(engine.gpuFailed.load(), 0);
}

TEST(FilterEngineTest, FilterCostFollowsSizeAndSettings) {
    FilterEngine engine;
    const FilterSettings defaults = defaultFilterSettings[cmLumaRec601];
    engine.setFilterSettings(&defaults);
    FilterSettings vlf = defaults;
    vlf.veryLowFrequency = 1;
    FilterSettings fast = defaults;
    fast.highResolution = 0;
    fast.lowQuality = 1;

    struct Case {
        int64_t width, height;
        bool grey;
        const FilterSettings* settings;
        int64_t expected;
    };
    const Case cases[] = {
        {10, 10, false, nullptr, 1},
        {1920, 1080, false, nullptr, 2025},
        {1920, 1080, false, &defaults, 2025},
        {1920, 1080, false, &vlf, int64_t(2073600.0f * 1.15f) >> 10},
        {1920, 1080, false, &fast, int64_t(2073600.0f * (1.0f - 0.1f - 0.34f)) >> 10},
        {1920, 1080, true, nullptr, int64_t(2073600.0f * 0.5f) >> 10},
    };
    for (const Case& c : cases) {
        Image image;
        image.width = c.width;
        image.height = c.height;
        image.singleBuffer = c.grey ? 1 : 0;
        EXPECT_EQ(engine.estimateFilterCost(image, c.settings), c.expected)
            << c.width << " x " << c.height;
    }
}

TEST(FilterEngineTest, OtherCostEstimates) {
    FilterEngine engine;
    Image image;
    image.width = 1920;
    image.height = 1080;
    EXPECT_EQ(engine.estimateAnalysisCost(image), int64_t(2073600.0f * 0.66f * 0.5f) >> 10);
    EXPECT_EQ(engine.estimateAreaSearchCost(image), 48);
    EXPECT_EQ(engine.estimateProfileBuildCost(image), (3 * 2073600) >> 10);
    image.width = 10;
    image.height = 10;
    EXPECT_EQ(engine.estimateAnalysisCost(image), 0);
}

TEST(FilterEngineTest, BackupAndRestoreCopyTheWholeProfile) {
    NoiseProfile profile;
    std::strcpy(profile.deviceName, "first");
    profile.levelTables.tables[1][4].level = 2.5f;
    FilterEngine engine;
    engine.setNoiseProfile(&profile);
    engine.backupProfile();

    profile.clear();
    std::strcpy(profile.deviceName, "second");
    engine.restoreProfile();
    EXPECT_STREQ(profile.deviceName, "first");
    EXPECT_EQ(profile.levelTables.tables[1][4].level, 2.5f);
}

}  // namespace
}  // namespace lumora
