// `lumora-testclip` as a user runs it: the clip `generate` writes for each
// of its options, and what `psnr` measures over a clip.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "host/RgbFrameFiles.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

class TestClipCommandTest : public ::testing::Test {
protected:
    void SetUp() override { root_ = freshTestFolder("TestClipCommand"); }

    ToolRun run(const std::string& arguments) {
        return runTool(testClipToolPath(), arguments, root_, root_ / "home");
    }

    // Generates the clip into a fresh folder under the root; its patterns
    // are FOLDER/c_%d.ppm (clean) and FOLDER/n_%d.ppm (noisy).
    ToolRun generate(const std::string& folder, const std::string& options) {
        fs::remove_all(root_ / folder);
        fs::create_directories(root_ / folder);
        return run("generate --clean " + shellQuoted(clean(folder)) + " --noisy " +
                   shellQuoted(noisy(folder)) + options);
    }

    std::string clean(const std::string& folder) const {
        return (root_ / folder / "c_%d.ppm").string();
    }
    std::string noisy(const std::string& folder) const {
        return (root_ / folder / "n_%d.ppm").string();
    }

    static RgbFrame frame(const std::string& pattern, int32_t n) {
        RgbFrame read;
        std::string error;
        EXPECT_TRUE(readPnmFile(numberedPath(pattern, n), read, error)) << error;
        return read;
    }

    fs::path root_;
};

TEST_F(TestClipCommandTest, GenerateWritesTheClipItsOptionsAsk) {
    struct Row {
        const char* options;
        int32_t width, height, frames, maxval;
    };
    const Row rows[] = {
        {"", 640, 360, 24, 255},
        {" --width 9 --height 7 --frames 2", 9, 7, 2, 255},
        {" --width 9 --height 7 --frames 2 --depth 8", 9, 7, 2, 255},
        {" --width 9 --height 7 --frames 2 --depth 16", 9, 7, 2, 65535},
        {" --width 1 --height 1 --frames 1 --depth 16", 1, 1, 1, 65535},
        {" --width 9 --height 7 --frames 0", 9, 7, 0, 255},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options);
        const ToolRun result = generate("clip", row.options);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_ / "clip")) ++files;
        EXPECT_EQ(files, size_t(2 * row.frames));
        for (int32_t n = 0; n < row.frames; ++n) {
            for (const std::string& pattern : {clean("clip"), noisy("clip")}) {
                const RgbFrame read = frame(pattern, n);
                EXPECT_EQ(read.width, row.width) << numberedPath(pattern, n);
                EXPECT_EQ(read.height, row.height) << numberedPath(pattern, n);
                EXPECT_EQ(read.maxval, row.maxval) << numberedPath(pattern, n);
            }
        }
    }
}

// The seed picks the noise and nothing else: the clean frames are the same
// for every seed, the noisy ones the same for one seed (1 unless given).
TEST_F(TestClipCommandTest, TheSeedChangesTheNoiseAlone) {
    const std::string size = " --width 16 --height 8 --frames 2";
    const std::pair<const char*, std::string> runs[] = {
        {"unseeded", ""}, {"seed1", " --seed 1"}, {"seed0", " --seed 0"}, {"seed2", " --seed 2"}};
    for (const auto& [folder, seed] : runs) {
        const ToolRun result = generate(folder, size + seed);
        ASSERT_EQ(result.exitCode, 0) << seed << ": " << result.err;
    }
    for (int32_t n = 0; n < 2; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const RgbFrame noisyOfOne = frame(noisy("unseeded"), n);
        EXPECT_EQ(frame(noisy("seed1"), n).samples, noisyOfOne.samples);
        EXPECT_NE(frame(noisy("seed0"), n).samples, noisyOfOne.samples);
        EXPECT_NE(frame(noisy("seed2"), n).samples, noisyOfOne.samples);
        EXPECT_NE(frame(noisy("seed2"), n).samples, frame(noisy("seed0"), n).samples);
        for (const char* folder : {"seed1", "seed0", "seed2"}) {
            EXPECT_EQ(frame(clean(folder), n).samples, frame(clean("unseeded"), n).samples)
                << folder;
        }
    }
}

// psnr pairs every frame of the reference with the test frame of the same
// number and gives one figure over all of them.
TEST_F(TestClipCommandTest, PsnrMeasuresEveryFrameOfTheReference) {
    ASSERT_EQ(generate("clip", " --width 16 --height 8 --frames 3").exitCode, 0);
    PsnrAccumulator expected;
    for (int32_t n = 0; n < 3; ++n) {
        ASSERT_TRUE(expected.add(frame(clean("clip"), n), frame(noisy("clip"), n)));
    }
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.2f\n", expected.psnr());
    const ToolRun result = run("psnr --reference " + shellQuoted(clean("clip")) + " --test " +
                               shellQuoted(noisy("clip")));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, figure);

    // A test clip that lacks one of the reference's frames is refused,
    // naming the frame.
    fs::remove(numberedPath(noisy("clip"), 2));
    const ToolRun shorter = run("psnr --reference " + shellQuoted(clean("clip")) + " --test " +
                                shellQuoted(noisy("clip")));
    EXPECT_EQ(shorter.exitCode, 1);
    EXPECT_EQ(shorter.out, "");
    EXPECT_EQ(shorter.err, "lumora-testclip: cannot open " + numberedPath(noisy("clip"), 2) + ": " +
                               std::strerror(ENOENT) + "\n");
}

}  // namespace
}  // namespace lumora
