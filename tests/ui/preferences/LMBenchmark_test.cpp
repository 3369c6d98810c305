/*
 * Tests the benchmark behind the performance search: the frames it prepares, the rates it measures
 * and the texts it reports. A run goes through prepare, the measured iterations and cleanup; some
 * tests call the first and last step themselves, others run measure or detectBestCombination
 * whole. Log lines go to LogLines::collect and are fetched with takeLog. A ScopedBenchmarkWorld
 * sets the GPU devices for each test, and where exact rates matter a ScopedTestClock fixes how
 * long an iteration lasts.
 */
#include "ui/preferences/LMBenchmark.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/ProcessorDetection.h"
#include "platform/ProcessPriorityClass.h"
#include "tests/support/TestRoot.h"
#include "tests/ui/preferences/support/BenchmarkTestSupport.h"
#include "ui/preferences/BenchmarkTexts.h"

namespace lumora {
namespace {

using testing::LogLines;
using testing::ScopedBenchmarkWorld;
using testing::takeLog;

// Lets a test call prepare and cleanup and look at the engine's profile.
class OpenBenchmark : public LMBenchmark {
public:
    using LMBenchmark::LMBenchmark;
    bool profileBuilt() const { return profile.analysis.built != 0; }
    // Returns a reference, so a test can set the engine's progress by hand without running a
    // measurement.
    FilterEngine& engineForTest() { return engine; }
};

TEST(LMBenchmarkTest, LogsTheFrameAndTheResources) {
    struct Case {
        uint64_t width, height, radius;
        bool interlaced;
        uint64_t cores;
        int devices;
        std::vector<std::string> log;
        int64_t frames;
    };
    // The expected number of frames is 2 x radius + 1, the current frame with its neighbours on
    // both sides: radius 2 gives 5, radius 0 gives 1. The cases also cover singular and plural
    // wording, and the GPU part of the second line, which appears only in the case with devices.
    const Case cases[] = {
        {720,
         576,
         2,
         false,
         4,
         -1,
         {"Frame: 720x576 progressive, Radius: 2 frames",
          "Running the test data set on up to 4 CPU cores"},
         5},
        {64,
         96,
         0,
         true,
         1,
         -1,
         {"Frame: 64x96 interlaced, Radius: 0 frames",
          "Running the test data set on up to 1 CPU core"},
         1},
        {64,
         48,
         1,
         false,
         2,
         2,
         {"Frame: 64x48 progressive, Radius: 1 frame",
          "Running the test data set on up to 2 CPU cores and on up to 2 GPUs"},
         3},
    };
    for (const Case& c : cases) {
        ScopedBenchmarkWorld world(c.devices);
        OpenBenchmark benchmark(1, c.cores);
        benchmark.setFrameSize(c.width, c.height);
        benchmark.setTemporalRadius(c.radius);
        benchmark.setInterlaced(c.interlaced);
        benchmark.prepare(&LogLines::collect);
        EXPECT_EQ(takeLog(), c.log);
        // Stops the test on a mismatch, because the loop below asks for exactly this many frames
        // by index.
        ASSERT_EQ(benchmark.preparedFrameCount(), c.frames);
        for (int64_t k = 0; k < c.frames; ++k) {
            EXPECT_EQ(benchmark.preparedFrame(k)->width, int64_t(c.width));
            EXPECT_EQ(benchmark.preparedFrame(k)->frameStructure,
                      c.interlaced ? fsFieldsStacked : fsFrame);
        }
        // Frames smaller than the 256 x 256 corner give their whole area.
        EXPECT_TRUE(benchmark.profileBuilt());
        benchmark.cleanup();
        EXPECT_EQ(benchmark.preparedFrameCount(), 0);
    }
}

// Every sample equals the tile sample at (x mod 389, y mod 389), also in the
// shorter last piece of a row and the partial last band.
TEST(LMBenchmarkTest, TestFramesTileA389SampleSquare) {
    for (SampleType type : {stUInt8, stUInt16, stFloat}) {
        SCOPED_TRACE(int(type));
        // 800 is 2 x 389 + 22 and 400 is 389 + 11, so each row ends in a piece of 22 samples and
        // the last band has 11 rows. The sample at (780, 390), for example, must equal the one at
        // (2, 1).
        Image frame;
        frame.create(800, 400, type, false, false, false);
        fillTestFrame(frame);
        const int64_t bytes = frame.bytesPerSample;
        for (int p = 0; p < 3; ++p) {
            const auto* plane = static_cast<const uint8_t*>(frame.planes[p]);
            int64_t mismatches = 0;
            for (int64_t y = 0; y < frame.height; ++y) {
                for (int64_t x = 0; x < frame.width; ++x) {
                    const uint8_t* sample = plane + (y * frame.width + x) * bytes;
                    const uint8_t* tile = plane + ((y % 389) * frame.width + x % 389) * bytes;
                    // Compares bytes, not values, so one check serves samples of any size.
                    // Mismatches are counted and tested once per plane, which keeps a broken
                    // pattern from printing a failure for every sample.
                    mismatches += std::memcmp(sample, tile, size_t(bytes)) != 0;
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
        // The pattern differs between planes, and values fill the 8-bit range.
        EXPECT_NE(std::memcmp(frame.planes[0], frame.planes[1], size_t(389 * bytes)), 0);
        float low = 0.0f, high = 0.0f;
        frame.getValueRange(&low, &high);
        // 16-bit samples hold the 8-bit value times 257, so 255 becomes 65535 and the bounds 5 and
        // 250 become 1285 and 64250. Float samples keep the 8-bit scale.
        EXPECT_LT(low, type == stUInt16 ? 257.0f * 5 : 5.0f);
        EXPECT_GT(high, type == stUInt16 ? 257.0f * 250 : 250.0f);
        EXPECT_NE(frame.contentHash, Image::kUnknownHash);
    }
}

TEST(LMBenchmarkTest, SuccessivePreparesMakeDifferentFrames) {
    ScopedBenchmarkWorld world;
    OpenBenchmark benchmark(1, 1);
    benchmark.setFrameSize(64, 48);
    benchmark.prepare(nullptr);
    // A copy is needed because cleanup drops the prepared frames, and the second prepare makes new
    // ones.
    std::vector<uint8_t> first(
        static_cast<const uint8_t*>(benchmark.preparedFrame(0)->planes[0]),
        static_cast<const uint8_t*>(benchmark.preparedFrame(0)->planes[0]) + 64 * 48);
    benchmark.cleanup();
    benchmark.prepare(nullptr);
    EXPECT_NE(std::memcmp(first.data(), benchmark.preparedFrame(0)->planes[0], first.size()), 0);
    benchmark.cleanup();
}

TEST(LMBenchmarkTest, InterlacedFramesReportWholeIterationsOnly) {
    ScopedBenchmarkWorld world;
    for (bool interlaced : {false, true}) {
        OpenBenchmark benchmark(1, 1);
        benchmark.setInterlaced(interlaced);
        benchmark.engineForTest().progressValue = 0.5f;
        // Half an iteration counts as 0.5 for progressive frames, but as 0 for interlaced ones,
        // whose progress moves only when an iteration is complete.
        EXPECT_EQ(benchmark.iterationProgress(), interlaced ? 0.0f : 0.5f);
    }
}

// The texts of a measurement and of the search's trials, on a clock where
// every iteration lasts the given time: the rate as "%.3g frames/sec".
TEST(LMBenchmarkTest, ResultTextsShowTheMeasuredRate) {
    const struct {
        double milliseconds;
        std::string text;
    } cases[] = {
        {40.0, "25 frames/sec"},    {130.0, "7.69 frames/sec"},    {3.0, "333 frames/sec"},
        {2000.0, "0.5 frames/sec"}, {0.75, "1.33e+03 frames/sec"},
    };
    for (const auto& c : cases) {
        ScopedBenchmarkWorld world;
        testing::ScopedTestClock clock(c.milliseconds);
        LMBenchmark benchmark(1, 2);
        benchmark.setFrameSize(64, 48);
        benchmark.measure();
        EXPECT_EQ(benchmark.resultText(benchmark.resultFps()), c.text);
        benchmark.detectBestCombination(&LogLines::collect);
        const std::vector<std::string> log = takeLog();
        ASSERT_EQ(log.size(), 7u) << ::testing::PrintToString(log);
        EXPECT_EQ(log[3], "1 core: " + c.text);
        EXPECT_EQ(log[4], "2 cores: " + c.text);
        // Both trials have the same rate on this clock, so this also fixes how a tie ends: the
        // combination with fewer cores, tried first, is kept.
        EXPECT_EQ(log[6], "Best combination: 1 core");
    }
}

// A Qt application takes LC_NUMERIC from the environment; rates stay in the
// C locale all the same. The comma locale is built for the test, since the
// machine may carry none.
TEST(LMBenchmarkTest, RatesAreWrittenInTheCLocale) {
    const std::filesystem::path dir = lumora::testing_support::testTempRoot() / "locales";
    std::filesystem::create_directories(dir);
    const std::string command =
        "localedef -i de_DE -c -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // localedef can return nonzero for mere warnings and still write the locale, so the test is
    // skipped only if the files are missing too.
    if (std::system(command.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma can be built here";
    }
    // The C library looks in LOCPATH when setlocale loads a locale, so it must be set before the
    // next call.
    setenv("LOCPATH", dir.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    char printed[32];
    // Shows that the comma locale is really in effect; without this, the checks below could pass
    // simply because the locale had not changed.
    std::snprintf(printed, sizeof printed, "%.3g", 7.53);
    EXPECT_STREQ(printed, "7,53");  // what printf would have written

    ScopedBenchmarkWorld world;
    LMBenchmark benchmark(1, 1);
    EXPECT_EQ(benchmark.resultText(7.53f), "7.53 frames/sec");
    EXPECT_EQ(benchmark.resultText(1234.5f), "1.23e+03 frames/sec");
    EXPECT_EQ(benchmark.resultText(0.0f), "0 frames/sec");
    // Locale and environment belong to the whole process, so both are put back for the tests that
    // follow.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
}

// Frames too large for memory end the run without a rate, saying why, with
// everything put back.
TEST(LMBenchmarkTest, FramesThatDoNotFitEndTheRunWithoutResult) {
    ScopedBenchmarkWorld world;
    // A value that differs from the benchmark's own limit of 2 cores, so that the check at the end
    // can tell a restored count from one left over from the run.
    cpuThreadCount = 3;
    LMBenchmark benchmark(1, 2);
    // 2^40 by 2^40 is 2^80 samples, more than 64 bits can hold: a plain uint64_t product would
    // wrap to 0 and look small. The log still starts with the frame and resource lines, but has no
    // trial lines.
    benchmark.setFrameSize(uint64_t(1) << 40, uint64_t(1) << 40);
    benchmark.measure();
    EXPECT_FALSE(benchmark.hasResult());
    EXPECT_EQ(benchmark.outcomeText(), "none, test frames do not fit in memory");
    EXPECT_EQ(benchmark.resultFps(), 0.0f);
    benchmark.detectBestCombination(&LogLines::collect);
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{
                  "Frame: 1099511627776x1099511627776 progressive, Radius: 0 frames",
                  "Running the test data set on up to 2 CPU cores", "",
                  "Could not detect best combination: test frames do not fit in memory"}));
    EXPECT_FALSE(benchmark.hasResult());
    EXPECT_EQ(cpuThreadCount, 3);
    EXPECT_EQ(processPriorityClass(), ProcessPriorityClass::normal);
    EXPECT_EQ(benchmark.runMode(), 0);
}

// Only a count of 1 is singular, so 0 takes the plural; the "s" goes at the end of the whole
// phrase, as in "CPU cores".
TEST(LMBenchmarkTest, CountTexts) {
    EXPECT_EQ(countText(0, "frame"), "0 frames");
    EXPECT_EQ(countText(1, "frame"), "1 frame");
    EXPECT_EQ(countText(4, "CPU core"), "4 CPU cores");
}

}  // namespace
}  // namespace lumora
