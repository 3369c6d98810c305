// Every frame of a clip is held to the first frame's size, sample width and
// declared maximum, through the real tool: a frame that differs in any one
// of them, in any place of the clip, is refused naming it and both values,
// and is counted as failed with the frames after it not reached.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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

// A frame file's form: its size and the maximum its header declares.
struct Form {
    int32_t width;
    int32_t height;
    int32_t maxval;
};

class ClipConsistencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = freshTestFolder("ClipConsistency");
        block_ = folder_ / "private.bin";
        ASSERT_TRUE(writeBlockFile(block_.string(), profiledPrivateData()));
    }

    std::string inputPattern() const { return (folder_ / "in_%04d.ppm").string(); }
    std::string outputPattern() const { return (folder_ / "out" / "f_%04d.ppm").string(); }

    void writeClip(const std::vector<Form>& forms) {
        for (size_t n = 0; n < forms.size(); ++n) {
            RgbFrame frame;
            renderCleanFrame(forms[n].width, forms[n].height, int32_t(n), forms[n].maxval, frame);
            addSignalDependentNoise(frame, 3, int32_t(n));
            ASSERT_TRUE(writePnmFile(numberedPath(inputPattern(), int32_t(n)), frame));
        }
    }

    fs::path folder_;
    fs::path block_;
};

// The summary's counts: written, failed, not reached, in the clip.
std::vector<int> summaryCounts(const std::string& text) {
    int rendered = -1, failed = -1, passed = -1, notReached = -1, clip = -1;
    double fps = 0.0;
    const size_t at = text.find("rendered ");
    if (at == std::string::npos) return {};
    std::sscanf(text.c_str() + at,
                "rendered %d frames (%d failed, %d passed through unfiltered) at %lf frames per "
                "second, %d not reached, %d in the clip",
                &rendered, &failed, &passed, &fps, &notReached, &clip);
    return {rendered, failed, notReached, clip};
}

// Each row changes one property of one frame (or of the first against all
// the others), for 8-bit and 16-bit clips: the size either way, the sample
// width either way, the declared maximum within 8 and within 16 bits.
TEST_F(ClipConsistencyTest, AFrameUnlikeTheFirstIsRefusedNamingItAndBothValues) {
    const Form s8{64, 48, 255}, s16{64, 48, 65535}, s10{64, 48, 1023};
    struct Case {
        const char* name;
        std::vector<Form> clip;
        int32_t refused;
        std::string says;  // after "frame N "
    };
    const Case cases[] = {
        {"wider", {s8, s8, {80, 48, 255}, s8}, 2, "is 80x48 where the clip's first frame is 64x48"},
        {"lower", {s8, {64, 39, 255}, s8, s8}, 1, "is 64x39 where the clip's first frame is 64x48"},
        {"a 16-bit frame narrower",
         {s16, s16, s16, {40, 48, 65535}},
         3,
         "is 40x48 where the clip's first frame is 64x48"},
        {"the first frame unlike the others",
         {{39, 64, 255}, s8, s8},
         1,
         "is 64x48 where the clip's first frame is 39x64"},
        {"interlaced fields one line lower",
         {{40, 80, 255}, {40, 80, 255}, {40, 79, 255}},
         2,
         "is 40x79 where the clip's first frame is 40x80"},
        {"16-bit samples in an 8-bit clip",
         {s8, s16, s8},
         1,
         "has 16-bit samples where the clip's first frame has 8-bit samples"},
        {"8-bit samples in a 16-bit clip",
         {s16, s16, s8},
         2,
         "has 8-bit samples where the clip's first frame has 16-bit samples"},
        {"a 16-bit maximum above the first frame's",
         {s10, s16, s10},
         1,
         "declares the maximum value 65535 where the clip's first frame declares 1023"},
        {"a 16-bit maximum below the first frame's",
         {s16, s16, s10},
         2,
         "declares the maximum value 1023 where the clip's first frame declares 65535"},
        {"an 8-bit maximum below the first frame's",
         {s8, s8, {64, 48, 200}},
         2,
         "declares the maximum value 200 where the clip's first frame declares 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_ / "out");
        fs::create_directories(folder_ / "out");
        for (int32_t n = 0; n < 4; ++n) fs::remove(numberedPath(inputPattern(), n));
        writeClip(c.clip);
        const ToolRun result =
            runHostTool("render --input " + shellQuoted(inputPattern()) + " --output " +
                            shellQuoted(outputPattern()) + " --private-data " +
                            shellQuoted(block_) + " --radius 0",
                        folder_, folder_ / "home");
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("lumora-host: " + numberedPath(inputPattern(), c.refused) +
                                  ": frame " + std::to_string(c.refused) + " " + c.says + "\n"),
                  std::string::npos)
            << result.err;
        const int32_t count = int32_t(c.clip.size());
        EXPECT_EQ(summaryCounts(result.out),
                  (std::vector<int>{c.refused, 1, count - c.refused - 1, count}))
            << result.out;
        for (int32_t n = 0; n < count; ++n) {
            EXPECT_EQ(fs::exists(numberedPath(outputPattern(), n)), n < c.refused) << "frame " << n;
        }
    }
}

// make-profile reads only the frame it is given, and holds it to the clip's
// first frame all the same: the one check serves every command.
TEST_F(ClipConsistencyTest, MakeProfileHoldsItsFrameToTheClip) {
    writeClip({{64, 48, 255}, {64, 48, 255}, {80, 48, 255}});
    const fs::path profile = folder_ / "frame2.dnp";
    const ToolRun result = runHostTool("make-profile --input " + shellQuoted(inputPattern()) +
                                           " --output " + shellQuoted(profile) + " --frame 2",
                                       folder_, folder_ / "home");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("lumora-host: " + numberedPath(inputPattern(), 2) +
                              ": frame 2 is 80x48 where the clip's first frame is 64x48\n"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(profile));
}

// The frames of a raw stream all have the size and format it is given; the
// one that can fall short is the last, which is named by its number,
// counted as failed and written nowhere.
TEST_F(ClipConsistencyTest, ARawStreamsTruncatedLastFrameIsNamedAndCounted) {
    struct Case {
        const char* format;
        int32_t width, height;
        size_t wholeFrames;
        size_t extraBytes;
    };
    // A frame of 2000 x 200 is read in several pieces of 43 lines: it breaks
    // off in a later one, or exactly where the first one ends.
    const Case cases[] = {
        {"rgb24", 64, 48, 3, 1000},
        {"rgb24", 64, 48, 0, 1},
        {"rgb48le", 64, 48, 2, 2 * 64 * 48 * 3 - 1},
        {"rgb24", 2000, 200, 1, 100 * 2000 * 3 + 5},
        {"rgb24", 2000, 200, 1, 43 * 2000 * 3},
    };
    for (const Case& c : cases) {
        const size_t frameBytes =
            size_t(c.width) * size_t(c.height) * 3 * (std::string(c.format) == "rgb48le" ? 2 : 1);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(std::string(c.format) + " " + size + " after " +
                     std::to_string(c.wholeFrames));
        fs::remove_all(folder_ / "out");
        fs::create_directories(folder_ / "out");
        const fs::path raw = folder_ / "clip.raw";
        std::ofstream(raw, std::ios::binary | std::ios::trunc)
            << std::string(frameBytes * c.wholeFrames + c.extraBytes, '\x40');
        const ToolRun result = runHostTool(
            "render --input - --raw " + size + " --raw-format " + std::string(c.format) +
                " --output " + shellQuoted(outputPattern()) + " --private-data " +
                shellQuoted(block_) + " --radius 1 < " + shellQuoted(raw),
            folder_, folder_ / "home");
        EXPECT_EQ(result.exitCode, 1);
        const int32_t last = int32_t(c.wholeFrames);
        EXPECT_NE(
            result.err.find("lumora-host: truncated frame in the raw stream: frame " +
                            std::to_string(last) + " ends after " + std::to_string(c.extraBytes) +
                            " of " + std::to_string(frameBytes) + " bytes\n"),
            std::string::npos)
            << result.err;
        EXPECT_EQ(summaryCounts(result.out), (std::vector<int>{last, 1, 0, last + 1}))
            << result.out;
        for (int32_t n = 0; n <= last; ++n) {
            EXPECT_EQ(fs::exists(numberedPath(outputPattern(), n)), n < last) << "frame " << n;
        }
    }
}

}  // namespace
}  // namespace lumora
