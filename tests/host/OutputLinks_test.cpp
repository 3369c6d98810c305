// Every file the tools write, through the real tools, against a link to a
// file of the user's standing where the output goes: another user's link in
// a shared folder never redirects a write; every other link is followed as
// before, replacing the file it names and staying a link.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"
#include "support/PlantedLinks.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing_support::kLinkPlaces;
using testing_support::LinkPlace;
using testing_support::namesUnder;
using testing_support::plantLink;
using testing_support::refusedLinkText;

// A writer of the tools: its command with LINKS standing for the folder
// the link is planted in, and the name it writes there.
struct Writer {
    const char* name;
    bool testClip;
    std::string words;
    std::string written;
    const char* tool;
    bool readsTheBlock = false;  // the link's file is the block it reads, then writes back
};

class OutputLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = freshTestFolder("OutputLinks");
        for (int32_t n = 0; n < 2; ++n) {
            RgbFrame frame;
            renderCleanFrame(320, 192, n, 255, frame);
            addSignalDependentNoise(frame, 3, n);
            ASSERT_TRUE(writePnmFile(numberedPath(clip(), n), frame));
        }
        std::vector<uint8_t> block = profiledPrivateData();
        // Apply has not set the last word yet: OK changes the block.
        std::memset(block.data() + kPrivateDataBytes - 4, 0, 4);
        ASSERT_TRUE(writeBlockFile(this->block().string(), block));
    }

    std::string clip() const { return (folder_ / "in_%04d.ppm").string(); }
    fs::path block() const { return folder_ / "private.bin"; }

    std::vector<Writer> writers() const {
        const std::string input = " --input " + shellQuoted(clip());
        const std::string withBlock = " --private-data " + shellQuoted(block());
        const std::string elsewhere = " --output " + shellQuoted(folder_ / "out" / "f_%04d.ppm");
        return {
            {"render --output", false, "render" + input + " --output LINKS/f_%04d.ppm" + withBlock,
             "f_0000.ppm", "lumora-host"},
            {"render --save-private-data", false,
             "render" + input + elsewhere + withBlock + " --save-private-data LINKS/block.bin",
             "block.bin", "lumora-host"},
            {"make-profile --output", false, "make-profile" + input + " --output LINKS/p.dnp",
             "p.dnp", "lumora-host"},
            {"configure --save-private-data", false,
             "configure" + input + withBlock + " --save-private-data LINKS/block.bin", "block.bin",
             "lumora-host"},
            {"lumora-testclip generate", true,
             "generate --frames 2 --width 64 --height 64 --clean LINKS/c_%04d.ppm --noisy " +
                 shellQuoted(folder_ / "out" / "n_%04d.ppm"),
             "c_0000.ppm", "lumora-testclip"},
        };
    }

    fs::path folder_;
};

// Every writer x every place of the link: refused where the kernel's rule
// would not follow the link, naming it and its owner, before any frame is
// read, with nothing written anywhere (the file it names as it was, no
// temporary file, no other output); elsewhere the file the link names is
// replaced and the link stays.
TEST_F(OutputLinksTest, EveryWriterFollowsALinkOnlyWhereTheKernelsRuleWould) {
    int row = 0;
    for (const Writer& writer : writers()) {
        for (const LinkPlace& place : kLinkPlaces) {
            SCOPED_TRACE(std::string(writer.name) + ", " + place.name);
            const fs::path rowFolder = folder_ / ("row" + std::to_string(row++));
            const fs::path victim = rowFolder / "victim" / "file";
            fs::create_directories(victim.parent_path());
            fs::create_directories(folder_ / "out");
            if (writer.readsTheBlock) {
                fs::copy_file(block(), victim);
            } else {
                std::ofstream(victim) << "the user's own file";
            }
            const std::string old = fileText(victim);
            const fs::path links = rowFolder / "links";
            plantLink(place, links, writer.written, victim);
            const std::vector<std::string> before = namesUnder(rowFolder);

            std::string words = writer.words;
            words.replace(words.find("LINKS"), 5, shellQuoted(links));
            const ToolRun result =
                runTool(writer.testClip ? testClipToolPath() : hostToolPath(), words, folder_,
                        folder_ / "home",
                        "QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=apply", "timeout 60");
            const fs::path link = links / writer.written;
            if (place.followed) {
                EXPECT_EQ(result.exitCode, 0) << result.err;
                EXPECT_NE(fileText(victim), old);
                EXPECT_FALSE(fileText(victim).empty());
            } else {
                EXPECT_EQ(result.exitCode, 1);
                EXPECT_TRUE(hasLine(result.err, std::string(writer.tool) + ": cannot write " +
                                                    link.string() + ": " + refusedLinkText()))
                    << result.err;
                EXPECT_EQ(fileText(victim), old);
                EXPECT_TRUE(fs::is_empty(folder_ / "out")) << "another output was written";
                EXPECT_EQ(result.out, "") << "a frame was read first";
            }
            EXPECT_TRUE(fs::is_symlink(link));
            // The frames after the first come in beside the link.
            std::vector<std::string> after = namesUnder(rowFolder);
            if (place.followed && writer.written.find("_0000") != std::string::npos) {
                std::string second = writer.written;
                second.replace(second.find("_0000"), 5, "_0001");
                after.erase(std::remove(after.begin(), after.end(), "links/" + second),
                            after.end());
            }
            EXPECT_EQ(after, before) << "a temporary file is left";
            fs::remove_all(folder_ / "out");
        }
    }
}

}  // namespace
}  // namespace lumora
