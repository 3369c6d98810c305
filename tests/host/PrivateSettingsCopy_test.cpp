// The private copy of the user's settings through the real tool: a render
// with --threads goes on over every kind of damaged line the user's file
// may hold, and when the copy itself cannot be made the tool says where
// and why.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class PrivateSettingsCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = freshTestFolder("PrivateSettingsCopy");
        fs::create_directories(settingsFile().parent_path());
        RgbFrame frame;
        renderCleanFrame(64, 48, 0, 255, frame);
        addSignalDependentNoise(frame, 5, 0);
        ASSERT_TRUE(writePnmFile(numberedPath(clip(), 0), frame));
        ASSERT_TRUE(writeBlockFile(block().string(), profiledPrivateData()));
    }

    std::string clip() const { return (folder_ / "in_%04d.ppm").string(); }
    fs::path block() const { return folder_ / "private.bin"; }
    fs::path settingsFile() const { return folder_ / "home/config/Korvane/Lumora AVX 64.conf"; }

    ToolRun render(const std::string& environment = "") {
        fs::remove_all(folder_ / "out");
        fs::create_directories(folder_ / "out");
        return runHostTool("render --input " + shellQuoted(clip()) + " --output " +
                               shellQuoted(folder_ / "out" / "f_%04d.ppm") + " --private-data " +
                               shellQuoted(block()) + " --threads 2",
                           folder_, folder_ / "home", environment, "timeout 60");
    }

    fs::path folder_;
};

// The damaged lines that once made every such render fail: each row renders
// from a copy the plug-in reads (HostRunSettingsTest compares the copy with
// the user's file value by value), and the user's file is left as it was.
TEST_F(PrivateSettingsCopyTest, ARenderWithThreadsGoesOnOverDamagedLines) {
    const std::pair<const char*, std::string> rows[] = {
        {"a stray line", "[General]\nNumThreads=2\njust a line\nColorTheme=1\n"},
        {"a cut section header", "[Gen"},
        {"a key without a value", "[General]\nNumThreads\n"},
        {"a value of the wrong kind", "[General]\nNumThreads=abc\n"},
        {"binary garbage", "\x01\x02\xff\xfe[General\x00\x10=\n\x80"s},
        {"CRLF line ends", "[General]\r\nNumThreads=2\r\n"},
        {"an empty file", ""},
        {"a byte order mark", "\xef\xbb\xbf[General]\nNumThreads=2\n"},
    };
    for (const auto& [name, text] : rows) {
        SCOPED_TRACE(name);
        std::ofstream(settingsFile(), std::ios::binary | std::ios::trunc) << text;
        const ToolRun result = render();
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find("rendered 1 frames (0 failed"), std::string::npos) << result.out;
        EXPECT_EQ(fileText(settingsFile()), text);
    }
}

// The run's folder in a file system of a few inodes: one too few for the
// folder, for the store's folder in it, or for the copy. Each failure names
// the place and the system's reason, and nothing is rendered.
TEST_F(PrivateSettingsCopyTest, ACopyThatCannotBeMadeSaysWhereAndWhy) {
    const fs::path place = folder_ / "runtime";
    struct Row {
        int inodes;
        std::string message;
    };
    const std::string full = ": No space left on device";
    const Row rows[] = {
        {1,
         "lumora-host: cannot make a folder for the private settings in " + place.string() + full},
        {2, "lumora-host: cannot make the folder " + place.string() +
                "/*/Korvane for the private settings" + full},
        {3, "lumora-host: cannot write the private settings " + place.string() +
                "/*/Korvane/Lumora AVX 64.conf" + full},
    };
    std::ofstream(settingsFile()) << "[General]\nColorTheme=1\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.inodes);
        fs::create_directories(place);
        // A runtime folder is the user's alone (mode 0700), or the run passes it over.
        const std::string options = "size=64k,mode=0700,nr_inodes=" + std::to_string(row.inodes);
        if (::mount("tmpfs", place.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            GTEST_SKIP() << "no right to mount a file system here";
        }
        const ToolRun result = render("XDG_RUNTIME_DIR=" + shellQuoted(place));
        ::umount2(place.c_str(), MNT_DETACH);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(hasLine(result.err, row.message)) << result.err;
        EXPECT_TRUE(fs::is_empty(folder_ / "out"));
    }
}

}  // namespace
}  // namespace lumora
