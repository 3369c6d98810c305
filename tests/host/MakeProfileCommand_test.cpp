// `lumora-host make-profile` as a user runs it: the profile is made from the
// frame asked for, wherever the clip comes from.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Each run names one file of the clip through --first and --frame, or
// through the frame's place in a raw stream; two runs give the same profile
// exactly when they name the same file.
TEST(MakeProfileCommandTest, TheProfileIsMadeFromTheFrameAskedFor) {
    const fs::path folder = freshTestFolder("MakeProfileCommand");
    const std::string pattern = (folder / "in_%04d.ppm").string();
    std::string stream;
    for (int32_t n = 0; n < 5; ++n) {
        RgbFrame frame;
        renderCleanFrame(256, 192, n, 255, frame);
        addSignalDependentNoise(frame, 3, n);
        ASSERT_TRUE(writePnmFile(numberedPath(pattern, n), frame));
        for (const uint16_t sample : frame.samples) stream += char(sample);
    }
    const fs::path raw = folder / "clip.rgb";
    std::ofstream(raw, std::ios::binary) << stream;
    struct Row {
        std::string input;
        int32_t first, frame;
        int32_t file;  // the number of the file the frame is
    };
    const std::string files = " --input " + shellQuoted(pattern);
    const std::string fromStream = " --input - --raw 256x192 --raw-format rgb24";
    const Row rows[] = {
        {files, 0, 0, 0}, {files, 0, 3, 3},      {files, 2, 1, 3},
        {files, 4, 0, 4}, {fromStream, 0, 3, 3}, {fromStream, 0, 0, 0},
    };
    std::vector<std::string> profiles;
    for (const Row& row : rows) {
        // A stream's frames are numbered by their place alone.
        const std::string first =
            row.input == fromStream ? "" : " --first " + std::to_string(row.first);
        const std::string words =
            "make-profile" + row.input + first + " --frame " + std::to_string(row.frame);
        SCOPED_TRACE(words);
        const fs::path profile = folder / ("p" + std::to_string(profiles.size()) + ".dnp");
        const ToolRun result =
            runHostTool(words + " --output " + shellQuoted(profile) +
                            (row.input == fromStream ? " < " + shellQuoted(raw) : ""),
                        folder, folder / "home");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out.rfind("frame " + std::to_string(row.frame) + ": ", 0), 0u)
            << result.out;
        EXPECT_TRUE(hasLine(result.out, "profile saved to " + profile.string())) << result.out;
        profiles.push_back(fileText(profile));
        ASSERT_FALSE(profiles.back().empty());
        for (size_t i = 0; i + 1 < profiles.size(); ++i) {
            EXPECT_EQ(profiles.back() == profiles[i], row.file == rows[i].file)
                << "against " << rows[i].input << " --first " << rows[i].first << " --frame "
                << rows[i].frame;
        }
    }
}

}  // namespace
}  // namespace lumora
