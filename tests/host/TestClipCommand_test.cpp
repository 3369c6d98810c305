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
#include "host/TestClip.h"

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

// psnr measures on one scale: every frame of both clips has the size and
// the declared maximum of the first reference frame. Clips of the two
// depths both ways, and one frame of another depth, maximum or size at each
// place in either clip: refused naming that frame, the first reference
// frame and both values; clips of one depth are measured.
TEST_F(TestClipCommandTest, PsnrRefusesFramesOfAnotherScaleNamingBoth) {
    const std::string size = " --width 16 --height 8 --frames 3";
    ASSERT_EQ(generate("8", size + " --depth 8").exitCode, 0);
    ASSERT_EQ(generate("16", size + " --depth 16").exitCode, 0);
    const auto psnrOf = [&](const std::string& reference, const std::string& test) {
        return run("psnr --reference " + shellQuoted(reference) + " --test " + shellQuoted(test));
    };
    const auto depth = [](int32_t maxval) {
        return std::string(maxval > 255 ? "16-bit" : "8-bit") + " samples (maximum " +
               std::to_string(maxval) + ")";
    };
    const auto differentDepths = [&](const std::string& odd, int32_t oddMaxval,
                                     const std::string& first, int32_t firstMaxval) {
        return "lumora-testclip: " + odd + " has " + depth(oddMaxval) + " where " + first +
               " has " + depth(firstMaxval) + ": frames of different depths are not compared\n";
    };
    for (const char* referenceDepth : {"8", "16"}) {
        for (const char* testDepth : {"8", "16"}) {
            SCOPED_TRACE(std::string(referenceDepth) + "-bit against " + testDepth + "-bit");
            const ToolRun result = psnrOf(clean(referenceDepth), noisy(testDepth));
            const int32_t referenceMaxval = std::string(referenceDepth) == "8" ? 255 : 65535;
            const int32_t testMaxval = std::string(testDepth) == "8" ? 255 : 65535;
            if (referenceMaxval == testMaxval) {
                PsnrAccumulator expected;
                for (int32_t n = 0; n < 3; ++n)
                    expected.add(frame(clean(referenceDepth), n), frame(noisy(testDepth), n));
                char figure[32];
                std::snprintf(figure, sizeof figure, "%.2f\n", expected.psnr());
                EXPECT_EQ(result.exitCode, 0) << result.err;
                EXPECT_EQ(result.out, figure);
                continue;
            }
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err,
                      differentDepths(numberedPath(noisy(testDepth), 0), testMaxval,
                                      numberedPath(clean(referenceDepth), 0), referenceMaxval));
        }
    }
    // One odd frame in an 8-bit clip.
    struct Odd {
        const char* what;
        int32_t width, maxval;
    };
    for (const Odd odd :
         {Odd{"16-bit", 16, 65535}, Odd{"maximum 200", 16, 200}, Odd{"wider", 17, 255}}) {
        for (const bool inReference : {true, false}) {
            for (int32_t n = 0; n < 3; ++n) {
                SCOPED_TRACE(std::string(odd.what) + (inReference ? " reference" : " test") +
                             " frame " + std::to_string(n));
                ASSERT_EQ(generate("8", size + " --depth 8").exitCode, 0);
                const std::string pattern = inReference ? clean("8") : noisy("8");
                RgbFrame changed;
                renderCleanFrame(odd.width, 8, n, odd.maxval, changed);
                ASSERT_TRUE(writePnmFile(numberedPath(pattern, n), changed));
                const ToolRun result = psnrOf(clean("8"), noisy("8"));
                EXPECT_EQ(result.exitCode, 1);
                EXPECT_EQ(result.out, "");
                // Frame 0 of the reference is the clip's scale: the test's
                // frame 0 is then the odd one.
                const bool oddIsFirst = inReference && n == 0;
                const std::string oddPath = numberedPath(oddIsFirst ? noisy("8") : pattern, n);
                const std::string firstPath = numberedPath(clean("8"), 0);
                const int32_t oddMaxval = oddIsFirst ? 255 : odd.maxval;
                const int32_t firstMaxval = oddIsFirst ? odd.maxval : 255;
                const int32_t oddWidth = oddIsFirst ? 16 : odd.width;
                const int32_t firstWidth = oddIsFirst ? odd.width : 16;
                EXPECT_EQ(result.err,
                          oddWidth != firstWidth
                              ? "lumora-testclip: " + oddPath + " is " + std::to_string(oddWidth) +
                                    "x8 where " + firstPath + " is " + std::to_string(firstWidth) +
                                    "x8\n"
                              : differentDepths(oddPath, oddMaxval, firstPath, firstMaxval));
            }
        }
    }
}

}  // namespace
}  // namespace lumora
