// `lumora-host render` as a separate process: its exit code and report
// when a clip or "PrivateData" keeps frames from being filtered, and the
// frames it writes with any thread count.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class RenderCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("LUMORA_TEST_TMP");
        folder_ = fs::path(base != nullptr ? base : ::testing::TempDir()) / "RenderCommand" /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "out");
    }

    std::string inputPattern() const { return (folder_ / "in_%04d.ppm").string(); }
    std::string outputPattern() const { return (folder_ / "out" / "f_%04d.ppm").string(); }

    // Noisy frames of the test clip; `width` per frame number.
    void writeClip(const std::vector<int32_t>& numbers, int32_t oddFrame = -1) {
        for (int32_t n : numbers) {
            RgbFrame frame;
            renderCleanFrame(n == oddFrame ? 80 : 64, 48, n, 255, frame);
            addSignalDependentNoise(frame, 3, n);
            ASSERT_TRUE(writePnmFile(numberedPath(inputPattern(), n), frame));
        }
    }

    fs::path writeBlock(const std::vector<uint8_t>& block) {
        const fs::path path = folder_ / "private.bin";
        EXPECT_TRUE(writeBlockFile(path.string(), block));
        return path;
    }

    ToolRun run(const std::string& arguments) {
        return runHostTool(arguments, folder_, folder_ / "home");
    }

    ToolRun render(const fs::path& privateData) {
        return run("render --input " + shellQuoted(inputPattern()) + " --output " +
                   shellQuoted(outputPattern()) + " --private-data " + shellQuoted(privateData));
    }

    bool outputEqualsInput(int32_t n) {
        return fileText(numberedPath(outputPattern(), n)) ==
               fileText(numberedPath(inputPattern(), n));
    }

    fs::path folder_;
};

TEST_F(RenderCommandTest, HelpPrintsTheUsage) {
    for (const char* arguments : {"--help", "-h", "render -h", "render --input x --help"}) {
        const ToolRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 0) << arguments << ": " << result.err;
        EXPECT_EQ(result.out.rfind("usage:\n", 0), 0u) << arguments << ": " << result.out;
    }
}

TEST_F(RenderCommandTest, NamesTheMissingFrameOfASequence) {
    struct Case {
        const char* name;
        std::vector<int32_t> frames;
        const char* missing;
    };
    const Case cases[] = {
        {"gap in the middle", {0, 1, 2, 4, 5}, "in_0003.ppm"},
        {"first frame missing", {1, 2, 3}, "in_0000.ppm"},
        {"no frame at all", {}, "in_0000.ppm"},
    };
    const fs::path block = writeBlock(profiledPrivateData());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (entry.path().extension() == ".ppm") fs::remove(entry.path());
        }
        writeClip(c.frames);
        const ToolRun result = render(block);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find("missing frame file " + (folder_ / c.missing).string()),
                  std::string::npos)
            << result.err;
    }
}

TEST_F(RenderCommandTest, CountsFramesKeptUnfilteredByNeighboursOfAnotherSize) {
    writeClip({0, 1, 2, 3, 4}, 2);
    const ToolRun result = render(writeBlock(profiledPrivateData()));
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.out.find("rendered 5 frames (0 failed, 3 passed through unfiltered)"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("the first is frame 1"), std::string::npos) << result.err;
    for (int32_t n = 0; n < 5; ++n) {
        EXPECT_EQ(outputEqualsInput(n), n >= 1 && n <= 3) << "frame " << n;
    }
}

TEST_F(RenderCommandTest, WarnsAboutDamagedPrivateDataAndCountsItsFrames) {
    writeClip({0, 1, 2});
    std::vector<uint8_t> block = profiledPrivateData();
    FilterSettings settings = privateDataSettings(block);
    settings.reductionAmounts[0] = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(block.data() + 4, &settings, sizeof settings);
    const ToolRun result = render(writeBlock(block));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("lumora-host: warning: PrivateData: filter setting "
                              "reductionAmounts[0] is nan"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(occurrences(result.err, "Error: PrivateData: "), 1u) << result.err;
    EXPECT_NE(result.out.find("(0 failed, 3 passed through unfiltered)"), std::string::npos)
        << result.out;
    for (int32_t n = 0; n < 3; ++n) EXPECT_TRUE(outputEqualsInput(n)) << "frame " << n;
}

TEST_F(RenderCommandTest, FilteredClipExitsCleanly) {
    writeClip({0, 1, 2, 3});
    const ToolRun result = render(writeBlock(profiledPrivateData()));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("rendered 4 frames (0 failed, 0 passed through unfiltered)"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err.find("PrivateData"), std::string::npos) << result.err;
    for (int32_t n = 0; n < 4; ++n) EXPECT_FALSE(outputEqualsInput(n)) << "frame " << n;
}

constexpr int32_t kThreadClipFrames = 4;
constexpr int32_t kThreadClipWidth = 320;
constexpr int32_t kThreadClipHeight = 192;

// Frames read ahead and written behind the filtering, from numbered files
// and from a raw stream, and the thread count of one run.
class RenderThreadCountTest : public RenderCommandTest {
protected:
    void SetUp() override {
        RenderCommandTest::SetUp();
        fs::create_directories(folder_ / "home" / "config" / "Korvane");
        std::ofstream raw(folder_ / "clip.rgb", std::ios::binary);
        for (int32_t n = 0; n < kThreadClipFrames; ++n) {
            RgbFrame frame;
            renderCleanFrame(kThreadClipWidth, kThreadClipHeight, n, 255, frame);
            addSignalDependentNoise(frame, 5, n);
            ASSERT_TRUE(writePnmFile(numberedPath(inputPattern(), n), frame));
            for (uint16_t v : frame.samples) raw.put(char(v));
        }
        std::ofstream(settingsFile()) << "[General]\nNumThreads=2\nColorTheme=1\n";
        ASSERT_EQ(run("make-profile --input " + shellQuoted(inputPattern()) + " --output " +
                      shellQuoted(profile()))
                      .exitCode,
                  0);
    }

    fs::path profile() const { return folder_ / "clip.dnp"; }
    fs::path settingsFile() const { return folder_ / "home/config/Korvane/Lumora AVX 64.conf"; }

    ToolRun renderTo(const std::string& output, const std::string& options) {
        return run("render --input " + shellQuoted(inputPattern()) + " --output " +
                   shellQuoted(output) + " --profile " + shellQuoted(profile()) + " --radius 1 " +
                   options);
    }

    // The pixel bytes of the numbered output frames, in order.
    std::string pixels(const std::string& pattern) {
        std::string all;
        for (int32_t n = 0; n < kThreadClipFrames; ++n) {
            RgbFrame frame;
            std::string error;
            EXPECT_TRUE(readPnmFile(numberedPath(pattern, n), frame, error)) << error;
            for (uint16_t v : frame.samples) all += char(v);
        }
        return all;
    }
};

TEST_F(RenderThreadCountTest, EveryThreadCountAndAStreamGiveTheSameFrames) {
    const std::string settled = (folder_ / "settings_%04d.ppm").string();
    const ToolRun first = renderTo(settled, "");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string settingsBefore = fileText(settingsFile());
    EXPECT_NE(settingsBefore.find("NumThreads=2\n"), std::string::npos) << settingsBefore;
    const std::string expected = pixels(settled);
    ASSERT_EQ(expected.size(),
              size_t(kThreadClipFrames) * kThreadClipWidth * kThreadClipHeight * 3);
    for (int threads : {1, 3}) {
        const std::string output =
            (folder_ / ("t" + std::to_string(threads) + "_%04d.ppm")).string();
        const ToolRun r = renderTo(output, "--threads " + std::to_string(threads));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(pixels(output), expected) << threads << " threads";
    }
    // The user's settings are not the ones a run with --threads changes.
    EXPECT_EQ(fileText(settingsFile()), settingsBefore);

    const ToolRun streamed =
        run("render --input - --output - --raw " + std::to_string(kThreadClipWidth) + "x" +
            std::to_string(kThreadClipHeight) + " --raw-format rgb24 --profile " +
            shellQuoted(profile()) + " --radius 1 < " + shellQuoted(folder_ / "clip.rgb"));
    ASSERT_EQ(streamed.exitCode, 0) << streamed.err;
    EXPECT_EQ(streamed.out, expected);
    // A stream that ends inside a frame is an error, not a shorter clip.
    const fs::path cut = folder_ / "cut.rgb";
    fs::copy_file(folder_ / "clip.rgb", cut);
    fs::resize_file(cut, fs::file_size(cut) - 7);
    const ToolRun truncated =
        run("render --input - --output - --raw " + std::to_string(kThreadClipWidth) + "x" +
            std::to_string(kThreadClipHeight) + " --raw-format rgb24 --profile " +
            shellQuoted(profile()) + " --radius 1 < " + shellQuoted(cut));
    EXPECT_NE(truncated.exitCode, 0);
    EXPECT_NE(truncated.err.find("truncated frame in the raw stream"), std::string::npos)
        << truncated.err;
    EXPECT_NE(
        run("render --input " + shellQuoted(inputPattern()) + " --output - --threads 0").exitCode,
        0);
}

}  // namespace
}  // namespace lumora
