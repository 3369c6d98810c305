// `lumora-host render` on clips the effect cannot filter: frames too small
// for the filter and "PrivateData" without a profile. Every frame is written
// as it came, counted as passed through, and the run fails.

#include <gtest/gtest.h>

#include <filesystem>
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

constexpr int32_t kFrames = 3;

struct UnfilterableClip {
    const char* name;
    int32_t width;
    int32_t height;
    bool interlaced;
    bool profiled;        // else "PrivateData" is all zeros
    const char* warning;  // expected on stderr, or null
};

TEST(RenderPassThroughCommandTest, CountsEveryFrameItCannotFilterAndFails) {
    const UnfilterableClip clips[] = {
        {"too narrow", 39, 64, false, true, nullptr},
        {"too short", 2000, 2, false, true, nullptr},
        {"interlaced fields too short", 64, 79, true, true, nullptr},
        {"all-zero PrivateData", 64, 48, false, false,
         "note: PrivateData holds no built noise profile"},
    };
    for (const UnfilterableClip& c : clips) {
        SCOPED_TRACE(c.name);
        const fs::path folder = hostTestTemp() / "RenderPassThroughCommand" / c.name;
        fs::remove_all(folder);
        fs::create_directories(folder / "out");
        const std::string input = (folder / "in_%04d.ppm").string();
        const std::string output = (folder / "out" / "f_%04d.ppm").string();
        for (int32_t n = 0; n < kFrames; ++n) {
            RgbFrame frame;
            renderCleanFrame(c.width, c.height, n, 255, frame);
            addSignalDependentNoise(frame, 3, n);
            ASSERT_TRUE(writePnmFile(numberedPath(input, n), frame));
        }
        const std::vector<uint8_t> block =
            c.profiled ? profiledPrivateData() : std::vector<uint8_t>(kPrivateDataBytes, 0);
        const fs::path blockPath = folder / "private.bin";
        ASSERT_TRUE(writeBlockFile(blockPath.string(), block));

        const ToolRun result =
            runHostTool("render --input " + shellQuoted(input) + " --output " +
                            shellQuoted(output) + " --private-data " + shellQuoted(blockPath) +
                            " --radius 1" + (c.interlaced ? " --interlaced" : ""),
                        folder, folder / "home");
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.out.find("rendered 3 frames (0 failed, 3 passed through unfiltered)"),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.err.find("3 frames passed through unfiltered, the first is frame 0"),
                  std::string::npos)
            << result.err;
        if (c.warning != nullptr) {
            EXPECT_NE(result.err.find(c.warning), std::string::npos) << result.err;
        }
        for (int32_t n = 0; n < kFrames; ++n) {
            EXPECT_EQ(fileText(numberedPath(output, n)), fileText(numberedPath(input, n)))
                << "frame " << n;
        }
    }
}

}  // namespace
}  // namespace lumora
