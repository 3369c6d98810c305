// The user's settings store as the tools write it (the plug-in's start
// count in a render, the private copy of a render with --threads, the
// window of configure), through the real tool, against every kind of thing
// that may stand at the store's name (tests/support/StoreTargets.h): each
// run goes on, and nothing at the name, where its links lead or in either
// folder changes; a regular file, and a link the user made to one
// elsewhere, are written as before.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"
#include "support/StoreTargets.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing_support::StoreTarget;

constexpr int32_t kFrames = 2;

// Each way a tool meets the store; the runs of a row share its home.
const char* const kWays[] = {"render", "render --threads 2", "configure"};

class ToolSettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = freshTestFolder("ToolSettingsStore");
        for (int32_t n = 0; n < kFrames; ++n) {
            RgbFrame frame;
            renderCleanFrame(64, 48, n, 255, frame);
            ASSERT_TRUE(writePnmFile(numberedPath(clip(), n), frame));
        }
        ASSERT_TRUE(writeBlockFile(block().string(), profiledPrivateData()));
    }

    std::string clip() const { return (folder_ / "in_%04d.ppm").string(); }
    fs::path block() const { return folder_ / "private.bin"; }

    ToolInvocation invocation(const fs::path& row, size_t way) const {
        ToolInvocation run;
        run.tool = hostToolPath();
        run.folder = row / ("run" + std::to_string(way));
        fs::create_directories(run.folder / "out");
        run.home = row / "home";
        run.environment = "QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=apply";
        run.launcher = "timeout 60";
        const std::string input =
            " --input " + shellQuoted(clip()) + " --private-data " + shellQuoted(block());
        run.arguments = way == 2 ? "configure" + input
                                 : "render" + input + " --output " +
                                       shellQuoted(run.folder / "out" / "f_%04d.ppm") +
                                       (way == 1 ? " --threads 2" : "");
        return run;
    }

    fs::path folder_;
};

// What must stay as it was: the store's folder, the folder elsewhere and
// what the name leads to (a socket lies in the temporary folder).
std::vector<std::string> watched(const fs::path& row, const fs::path& name) {
    std::vector<std::string> all = testing_support::treeOf(name.parent_path());
    for (const std::string& line : testing_support::treeOf(row / "elsewhere"))
        all.push_back("elsewhere/" + line);
    all.push_back("name " + testing_support::standingOf(name));
    return all;
}

TEST_F(ToolSettingsStoreTest, EveryToolGoesOnAndReplacesNothingAtTheStoresName) {
    const testing_support::StoreTargets targets;
    struct Row {
        const StoreTarget* target;
        fs::path folder;
        fs::path name;
        std::string reason;
        std::vector<std::string> before;
    };
    std::vector<Row> rows;
    std::vector<ToolInvocation> runs;
    for (const StoreTarget& target : targets.rows()) {
        Row row{&target, folder_ / std::to_string(rows.size()), {}, {}, {}};
        row.name = row.folder / "home/config/Korvane/Lumora AVX 64.conf";
        fs::create_directories(row.name.parent_path());
        fs::create_directories(row.folder / "elsewhere");
        const std::optional<std::string> reason = target.make(row.name, row.folder / "elsewhere");
        if (!reason) continue;  // a device node, without the right to make one
        row.reason = *reason;
        row.before = watched(row.folder, row.name);
        for (size_t way = 0; way < std::size(kWays); ++way)
            runs.push_back(invocation(row.folder, way));
        rows.push_back(row);
    }
    const std::vector<ToolRun> results = runToolsAtOnce(runs);
    for (size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        for (size_t way = 0; way < std::size(kWays); ++way) {
            SCOPED_TRACE(std::string(row.target->what) + " x " + kWays[way]);
            const ToolRun& result = results[r * std::size(kWays) + way];
            EXPECT_EQ(result.exitCode, 0) << result.err;
            if (way < 2) {
                EXPECT_NE(result.out.find("rendered 2 frames (0 failed"), std::string::npos)
                    << result.out;
            }
            const std::string warning = "Warning: the settings file " + row.name.string() +
                                        " is passed over: " + row.reason +
                                        "; the settings in it are neither read nor kept.";
            EXPECT_EQ(hasLine(result.err, warning), row.target->passedOverAtOpening) << result.err;
        }
        SCOPED_TRACE(row.target->what);
        if (row.target->refused) {
            EXPECT_EQ(watched(row.folder, row.name), row.before);
            continue;
        }
        // The plug-in counted its starts into the file the name leads to.
        EXPECT_EQ(fs::symlink_status(row.name).type(),
                  std::string(row.target->what) == "regular file" ? fs::file_type::regular
                                                                  : fs::file_type::symlink);
        EXPECT_NE(fileText(row.name).find("StartCount="), std::string::npos) << fileText(row.name);
    }
}

}  // namespace
}  // namespace lumora
