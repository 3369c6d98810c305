// `lumora-host render` as a separate process: frames read ahead and written
// behind the filtering, from numbered files and from a raw stream, and the
// thread count of one run.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kFrames = 4;
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 192;

fs::path hostTool() {
#ifdef LUMORA_HOST_TOOL
    return LUMORA_HOST_TOOL;
#else
    return fs::canonical("/proc/self/exe").parent_path().parent_path() / "host" / "lumora-host";
#endif
}

fs::path testTemp() {
    const char* base = std::getenv("LUMORA_TEST_TMP");
    return base != nullptr ? fs::path(base) : fs::path(::testing::TempDir());
}

std::string shellWord(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RenderCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = testTemp() / "RenderCommand";
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "home" / "config" / "Korvane");
        std::ofstream raw(folder_ / "clip.rgb", std::ios::binary);
        for (int32_t n = 0; n < kFrames; ++n) {
            RgbFrame frame;
            renderCleanFrame(kWidth, kHeight, n, 255, frame);
            addSignalDependentNoise(frame, 5, n);
            ASSERT_TRUE(writePnmFile(numberedPath(input(), n), frame));
            for (uint16_t v : frame.samples) raw.put(char(v));
        }
        std::ofstream(settingsFile()) << "[General]\nNumThreads=2\nColorTheme=1\n";
        ASSERT_EQ(tool("make-profile --input " + shellWord(input()) + " --output " +
                       shellWord(folder_ / "clip.dnp")),
                  0);
    }

    std::string input() const { return (folder_ / "in_%04d.ppm").string(); }
    fs::path settingsFile() const { return folder_ / "home/config/Korvane/Lumora AVX 64.conf"; }

    // The tool's exit code, with the library's settings in the test's folder.
    int tool(const std::string& arguments) {
        const fs::path home = folder_ / "home";
        const std::string command = "env ASAN_OPTIONS=detect_leaks=0 HOME=" + shellWord(home) +
                                    " XDG_CONFIG_HOME=" + shellWord(home / "config") +
                                    " XDG_DATA_HOME=" + shellWord(home / "data") + " " +
                                    shellWord(hostTool()) + " " + arguments + " 2> " +
                                    shellWord(folder_ / "err.txt");
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int render(const std::string& output, const std::string& options) {
        return tool("render --input " + shellWord(input()) + " --output " + shellWord(output) +
                    " --profile " + shellWord(folder_ / "clip.dnp") + " --radius 1 " + options +
                    " > /dev/null");
    }

    // The pixel bytes of the numbered output frames, in order.
    std::string pixels(const std::string& pattern) {
        std::string all;
        for (int32_t n = 0; n < kFrames; ++n) {
            RgbFrame frame;
            std::string error;
            EXPECT_TRUE(readPnmFile(numberedPath(pattern, n), frame, error)) << error;
            for (uint16_t v : frame.samples) all += char(v);
        }
        return all;
    }

    fs::path folder_;
};

TEST_F(RenderCommandTest, EveryThreadCountAndAStreamGiveTheSameFrames) {
    const std::string settled = (folder_ / "settings_%04d.ppm").string();
    ASSERT_EQ(render(settled, ""), 0) << fileText(folder_ / "err.txt");
    const std::string settingsBefore = fileText(settingsFile());
    EXPECT_NE(settingsBefore.find("NumThreads=2\n"), std::string::npos) << settingsBefore;
    const std::string expected = pixels(settled);
    ASSERT_EQ(expected.size(), size_t(kFrames) * kWidth * kHeight * 3);
    for (int threads : {1, 3}) {
        const std::string output =
            (folder_ / ("t" + std::to_string(threads) + "_%04d.ppm")).string();
        ASSERT_EQ(render(output, "--threads " + std::to_string(threads)), 0)
            << fileText(folder_ / "err.txt");
        EXPECT_EQ(pixels(output), expected) << threads << " threads";
    }
    // The user's settings are not the ones a run with --threads changes.
    EXPECT_EQ(fileText(settingsFile()), settingsBefore);

    const fs::path streamed = folder_ / "out.rgb";
    ASSERT_EQ(tool("render --input - --output - --raw " + std::to_string(kWidth) + "x" +
                   std::to_string(kHeight) + " --raw-format rgb24 --profile " +
                   shellWord(folder_ / "clip.dnp") + " --radius 1 < " +
                   shellWord(folder_ / "clip.rgb") + " > " + shellWord(streamed)),
              0)
        << fileText(folder_ / "err.txt");
    EXPECT_EQ(fileText(streamed), expected);
    EXPECT_NE(tool("render --input " + shellWord(input()) + " --output - --threads 0"), 0);
}

}  // namespace
}  // namespace lumora
