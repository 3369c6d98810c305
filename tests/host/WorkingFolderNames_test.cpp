// Names given relative to the working folder, through the real tools: every
// command x every option that takes a name (NamedFileOptions), the option
// given relative and the others whole, in a folder the system names, in one
// deeper than a path can be, and in one that was removed. No run ends on a
// signal: it writes its files, or refuses naming the option, the name and
// the reason, with nothing written. Then folders above that cannot be read,
// and two outputs that meet through a link, where the working folder has a
// name and where it has none. Every named option given empty is refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "NamedFileOptions.h"
#include "PluginTestSupport.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"
#include "profiles/PresetFile.h"
#include "support/OtherUser.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kWidth = 320, kHeight = 192;  // make-profile finds a flat area
constexpr int32_t kFrames = 3;
// 22 levels of 200-byte names: deeper than a path can be (PATH_MAX 4096).
constexpr int kLevels = 22;

enum class Folder { Named, Deep, Removed };

// The name an option is given relative, and the fixture's files it needs
// in the working folder when it reads them.
struct RelativeName {
    std::string name;
    std::vector<std::string> staged;
};

RelativeName relativeName(const NamedFileOption& named) {
    static const std::vector<std::string> frames = {"in_0000.ppm", "in_0001.ppm", "in_0002.ppm"};
    static const std::map<std::string, RelativeName> names = {
        {"--input", {"in_%04d.ppm", frames}},     {"--reference", {"in_%04d.ppm", frames}},
        {"--test", {"in_%04d.ppm", frames}},      {"--plugin", {"./lumora.so", {"lumora.so"}}},
        {"--profile", {"p.dnp", {"p.dnp"}}},      {"--preset", {"s.lfp", {"s.lfp"}}},
        {"--private-data", {"b.bin", {"b.bin"}}}, {"--save-private-data", {"saved.bin", {}}},
        {"--clean", {"c_%04d.ppm", {}}},          {"--noisy", {"n_%04d.ppm", {}}},
    };
    if (named.option == "--output") {
        return {named.command == "make-profile" ? "made.dnp" : "o_%04d.ppm", {}};
    }
    const auto found = names.find(named.option);
    EXPECT_NE(found, names.end()) << named.option << " needs a relative name here";
    return found != names.end() ? found->second : RelativeName{"x", {}};
}

// The first file a name stands for.
std::string firstFile(const NamedFileOption& named, const std::string& name) {
    return named.frames ? numberedPath(name, 0) : name;
}

class WorkingFolderNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A deep tree left behind is more than std::filesystem removes.
        const fs::path suite = hostTestTemp() / "WorkingFolderNames" /
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(std::system(("rm -rf " + shellQuoted(suite)).c_str()), 0);
        root_ = freshTestFolder("WorkingFolderNames");
        makeFixtures();
        for (int level = 0; level < kLevels; ++level) {
            deep_.push_back(std::string(199, char('a' + level % 26)) + std::to_string(level % 10));
        }
    }

    void TearDown() override { std::system(("rm -rf " + shellQuoted(root_)).c_str()); }

    void makeFixtures() {
        const fs::path fixtures = root_ / "fixtures";
        fs::create_directories(fixtures);
        for (int32_t n = 0; n < kFrames; ++n) {
            RgbFrame frame;
            renderCleanFrame(kWidth, kHeight, n, 255, frame);
            addSignalDependentNoise(frame, 3, n);
            ASSERT_TRUE(writePnmFile(numberedPath((fixtures / "in_%04d.ppm").string(), n), frame));
        }
        NoiseProfile profile;
        ASSERT_EQ(profile.loadFromBuffer(profiledPrivateData().data() + 92, 10000, nullptr), 0);
        ASSERT_EQ(profile.saveToFile((fixtures / "p.dnp").c_str(), true), 0);
        const FilterSettings settings = privateDataSettings(profiledPrivateData());
        ASSERT_EQ(saveFilterPreset(&settings, (fixtures / "s.lfp").c_str()), 0);
        // A block whose last word Apply has not set yet: Apply changes it.
        std::vector<uint8_t> block = profiledPrivateData();
        std::memset(block.data() + kPrivateDataBytes - 4, 0, 4);
        ASSERT_TRUE(writeBlockFile((fixtures / "b.bin").string(), block));
        const fs::path plugin =
            hostToolPath().parent_path().parent_path() / "plugin" / "liblumora.so";
        std::error_code error;
        fs::create_hard_link(plugin, fixtures / "lumora.so", error);
        if (error) fs::copy_file(plugin, fixtures / "lumora.so");
        fs::permissions(root_, fs::perms::all);
    }

    // The whole name of the fixture or output an option is given.
    std::string wholeName(const NamedFileOption& named, const fs::path& out) const {
        const RelativeName relative = relativeName(named);
        return ((named.written ? out : root_ / "fixtures") / relative.name).string();
    }

    // The deep folder's two halves, each shorter than a path can be.
    std::string deepHalf(int half) const {
        std::string path;
        for (int level = half * kLevels / 2; level < (half + 1) * kLevels / 2; ++level) {
            path += (path.empty() ? "" : "/") + deep_[size_t(level)];
        }
        return path;
    }

    // Shell words that make the row's working folder under `row` and enter
    // it, then copy the files staged there; `parentMode` closes the folder
    // above it to reading.
    std::string enter(Folder folder, const fs::path& row, const std::vector<std::string>& staged,
                      const char* parentMode = nullptr) const {
        std::string words =
            "mkdir -p " + shellQuoted(row / "p") + " && cd " + shellQuoted(row / "p") + " && ";
        if (parentMode != nullptr) words += std::string("chmod ") + parentMode + " . && ";
        switch (folder) {
            case Folder::Named:
                words += "mkdir work && cd work && ";
                break;
            case Folder::Deep:
                for (int half : {0, 1}) {
                    words += "mkdir -p " + shellQuoted(deepHalf(half)) + " && cd -P " +
                             shellQuoted(deepHalf(half)) + " && ";
                }
                break;
            case Folder::Removed:
                return words + "mkdir gone && cd gone && rmdir ../gone && ";
        }
        for (const std::string& file : staged) {
            const std::string from = shellQuoted(root_ / "fixtures" / file);
            words += "{ ln " + from + " . 2>/dev/null || cp " + from + " .; } && ";
        }
        return words;
    }

    // The working folder of a row, open; -1 when it is not there.
    int openWorkingFolder(Folder folder, const fs::path& row) const {
        int descriptor = ::open((row / "p").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const std::vector<std::string> steps =
            folder == Folder::Deep ? std::vector<std::string>{deepHalf(0), deepHalf(1)}
                                   : std::vector<std::string>{"work"};
        for (const std::string& step : steps) {
            const int next = ::openat(descriptor, step.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::close(descriptor);
            descriptor = next;
        }
        return descriptor;
    }

    bool existsIn(Folder folder, const fs::path& row, const std::string& name) const {
        const int descriptor = openWorkingFolder(folder, row);
        const bool found = descriptor >= 0 && ::faccessat(descriptor, name.c_str(), F_OK, 0) == 0;
        if (descriptor >= 0) ::close(descriptor);
        return found;
    }

    // The command line of a row: every name the command takes, the one of
    // `relative` relative (or empty) and the others whole; a stored block or
    // a profile and preset, whichever the row gives relative.
    std::string arguments(const NamedFileOption& relative, const fs::path& out,
                          bool empty = false) const {
        std::string words = relative.command;
        // A stored block, unless the row gives the profile or preset: Apply
        // changes the block (see makeFixtures), so configure writes it.
        const bool block = relative.option != "--profile" && relative.option != "--preset";
        for (const NamedFileOption& named : namedFileOptions()) {
            if (named.tool != relative.tool || named.command != relative.command) continue;
            if (named.option == "--private-data"
                    ? !block
                    : block && (named.option == "--profile" || named.option == "--preset")) {
                continue;
            }
            const bool given = named.option == relative.option;
            const std::string name =
                given ? (empty ? std::string() : relativeName(named).name) : wholeName(named, out);
            words += " " + named.option + " " + shellQuoted(name);
        }
        if (relative.command == "generate") words += " --width 64 --height 48 --frames 2";
        return words;
    }

    static fs::path toolOf(const NamedFileOption& named) {
        return named.tool == "lumora-host" ? hostToolPath() : testClipToolPath();
    }

    ToolInvocation invocation(const NamedFileOption& named, const fs::path& row,
                              const std::string& launcher, bool empty = false) const {
        fs::create_directories(row / "out");
        fs::create_directories(row / "home");
        return {toolOf(named),
                arguments(named, row / "out", empty),
                row,
                row / "home",
                "QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=apply",
                launcher,
                false};
    }

    // Every command x every named option, the option relative in `folder`.
    void runEveryName(Folder folder) {
        const std::vector<NamedFileOption> all = namedFileOptions();
        std::vector<ToolInvocation> runs;
        for (size_t i = 0; i < all.size(); ++i) {
            const fs::path row = root_ / ("row" + std::to_string(i));
            runs.push_back(
                invocation(all[i], row, enter(folder, row, relativeName(all[i]).staged)));
        }
        const std::vector<ToolRun> results = runToolsAtOnce(runs, 4);
        for (size_t i = 0; i < all.size(); ++i) {
            checkRow(all[i], folder, runs[i].folder, results[i]);
        }
    }

    void checkRow(const NamedFileOption& named, Folder folder, const fs::path& row,
                  const ToolRun& result) const {
        const RelativeName relative = relativeName(named);
        SCOPED_TRACE(named.tool + " " + named.command + " " + named.option + " " + relative.name);
        if (folder == Folder::Removed) {
            EXPECT_EQ(result.exitCode, 1) << result.err;
            EXPECT_TRUE(hasLine(result.err, named.tool + ": " + named.option + " " + relative.name +
                                                ": the working folder was removed (No such "
                                                "file or directory)"))
                << result.err;
            EXPECT_TRUE(fs::is_empty(row / "out")) << "an output was written";
            return;
        }
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        // Every file the command writes, in the working folder or whole.
        for (const NamedFileOption& written : namedFileOptions()) {
            if (!written.written || written.tool != named.tool ||
                written.command != named.command) {
                continue;
            }
            const std::string file = firstFile(written, relativeName(written).name);
            // A block made from a profile and preset is the one Apply leaves.
            const bool keptAsItWas = named.command == "configure" &&
                                     (named.option == "--profile" || named.option == "--preset");
            if (keptAsItWas) {
                EXPECT_TRUE(hasLine(result.out, "PrivateData unchanged")) << result.out;
            } else if (written.option == named.option) {
                EXPECT_TRUE(existsIn(folder, row, file)) << file;
            } else {
                EXPECT_TRUE(fs::exists(row / "out" / file)) << file;
            }
        }
    }

    fs::path root_;
    std::vector<std::string> deep_;
};

// Runs of commands whose names are all relative, each in a working folder
// of its own, as root or as the other user behind a folder above it that
// the other user cannot read.
struct RelativeRun {
    fs::path tool;
    std::string arguments;
    std::vector<std::string> staged;
    std::string links = {};  // shell words that make links in the working folder
};

const std::vector<std::string> kFramesAndPlugin = {"in_0000.ppm", "in_0001.ppm", "in_0002.ppm",
                                                   "lumora.so", "b.bin"};

class RelativeRunsTest : public WorkingFolderNamesTest {
protected:
    std::vector<ToolRun> runAll(const std::vector<RelativeRun>& runs, Folder folder,
                                bool asOtherUser) {
        std::vector<ToolInvocation> invocations;
        for (size_t i = 0; i < runs.size(); ++i) {
            const fs::path row = root_ / ("run" + std::to_string(i));
            fs::create_directories(row / "out");
            fs::create_directories(row / "home");
            fs::permissions(row / "home", fs::perms::all);
            std::string launcher =
                enter(folder, row, runs[i].staged, asOtherUser ? "711" : nullptr);
            launcher += runs[i].links;
            if (asOtherUser) {
                const std::string user = std::to_string(testing_support::kOtherUser);
                launcher += "chmod 777 . && setpriv --reuid=" + user + " --regid=" + user +
                            " --clear-groups";
            }
            invocations.push_back({runs[i].tool, runs[i].arguments, row, row / "home",
                                   "QT_QPA_PLATFORM=offscreen", launcher, false});
        }
        return runToolsAtOnce(invocations, 4);
    }

    fs::path row(size_t i) const { return root_ / ("run" + std::to_string(i)); }

    std::string lastName(Folder folder) const {
        return folder == Folder::Deep ? deep_.back() : std::string("work");
    }
};

TEST_F(WorkingFolderNamesTest, EveryNameIsTakenInAFolderWithAName) {
    runEveryName(Folder::Named);
}

TEST_F(WorkingFolderNamesTest, EveryNameIsTakenInAFolderDeeperThanAPath) {
    runEveryName(Folder::Deep);
}

TEST_F(WorkingFolderNamesTest, EveryRelativeNameIsRefusedInARemovedFolder) {
    runEveryName(Folder::Removed);
}

// Every command x every named option given an empty value, every other name
// one the command takes: refused naming the option, with nothing read,
// written or printed, where an empty name was once taken as no name (a
// plug-in named "" loaded the tool itself).
TEST_F(WorkingFolderNamesTest, EveryNameGivenEmptyIsRefusedNamingItsOption) {
    const std::vector<NamedFileOption> all = namedFileOptions();
    std::vector<ToolInvocation> runs;
    for (size_t i = 0; i < all.size(); ++i) {
        const fs::path row = root_ / ("row" + std::to_string(i));
        runs.push_back(invocation(all[i], row, enter(Folder::Named, row, {}), true));
    }
    const std::vector<ToolRun> results = runToolsAtOnce(runs, 4);
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].tool + " " + runs[i].arguments);
        EXPECT_EQ(results[i].exitCode, 1);
        EXPECT_EQ(results[i].err,
                  all[i].tool + ": " + all[i].option + " is empty: it names no file\n");
        EXPECT_EQ(results[i].out, "");
        EXPECT_TRUE(fs::is_empty(runs[i].folder / "out")) << "an output was written";
        EXPECT_TRUE(fs::is_empty(runs[i].folder / "p" / "work")) << "a file was written";
    }
}

// A folder above the working folder that the user may pass but not read:
// the system names a shallow working folder all the same, and a deep one
// not at all; relative names are taken in both.
TEST_F(RelativeRunsTest, AFolderAboveThatCannotBeReadStopsNoCommand) {
    if (!testing_support::otherUserCanReach(hostToolPath().string())) {
        GTEST_SKIP() << testing_support::otherUserCannotReach(hostToolPath().string());
    }
    const std::vector<RelativeRun> runs = {
        {hostToolPath(), "make-profile --input in_%04d.ppm --output made.dnp", kFramesAndPlugin},
        {hostToolPath(),
         "render --input in_%04d.ppm --output o_%04d.ppm --plugin ./lumora.so --private-data "
         "b.bin --save-private-data saved.bin",
         kFramesAndPlugin},
        {testClipToolPath(),
         "generate --clean c_%d.ppm --noisy n_%d.ppm --width 64 --frames 2",
         {}}};
    const std::vector<std::vector<std::string>> written = {
        {"made.dnp"}, {"o_0000.ppm", "o_0002.ppm", "saved.bin"}, {"c_1.ppm", "n_1.ppm"}};
    for (Folder folder : {Folder::Named, Folder::Deep}) {
        const std::vector<ToolRun> results = runAll(runs, folder, true);
        for (size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE(runs[i].arguments + (folder == Folder::Deep ? " (deep)" : ""));
            EXPECT_EQ(results[i].exitCode, 0) << results[i].out << results[i].err;
            for (const std::string& name : written[i]) {
                EXPECT_TRUE(existsIn(folder, row(i), name)) << name;
            }
        }
    }
}

// Two outputs that are one file through a link in the working folder, to
// the folder itself or through the folder above and back, are refused as
// one file, with nothing written: where the system names the working
// folder, where it is deeper than a path, and where it has no name at all.
TEST_F(RelativeRunsTest, OutputsThatMeetThroughALinkAreOneFile) {
    const bool otherUser = testing_support::otherUserCanReach(hostToolPath().string());
    const std::pair<Folder, bool> places[] = {
        {Folder::Named, false}, {Folder::Deep, false}, {Folder::Deep, true}};
    for (const auto& [folder, asOtherUser] : places) {
        if (asOtherUser && !otherUser) continue;
        SCOPED_TRACE(std::string(folder == Folder::Deep ? "deep" : "named") +
                     (asOtherUser ? ", no name" : ""));
        const std::string links =
            "ln -s . sub && ln -s " + shellQuoted("../" + lastName(folder)) + " up && ";
        const std::vector<RelativeRun> runs = {
            {hostToolPath(),
             "render --input in_%04d.ppm --output o_%04d.ppm --plugin ./lumora.so "
             "--private-data b.bin --save-private-data sub/o_0000.ppm",
             kFramesAndPlugin, links},
            {hostToolPath(),
             "render --input in_%04d.ppm --output up/o_%04d.ppm --plugin ./lumora.so "
             "--private-data b.bin --save-private-data o_0001.ppm",
             kFramesAndPlugin, links},
            {testClipToolPath(),
             "generate --clean c_%04d.ppm --noisy up/c_%04d.ppm --frames 2",
             {},
             links}};
        const std::string refusals[] = {
            "lumora-host: the output frame o_0000.ppm is the output block sub/o_0000.ppm: "
            "refused, one output would overwrite the other",
            "lumora-host: the output frame up/o_0001.ppm is the output block o_0001.ppm: "
            "refused, one output would overwrite the other",
            "lumora-testclip: the noisy frame up/c_0000.ppm is the clean frame c_0000.ppm: "
            "refused, one output would overwrite the other"};
        const std::vector<ToolRun> results = runAll(runs, folder, asOtherUser);
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(results[i].exitCode, 1) << results[i].err;
            EXPECT_TRUE(hasLine(results[i].err, refusals[i])) << results[i].err;
            for (const char* name : {"o_0000.ppm", "o_0001.ppm", "c_0000.ppm"}) {
                EXPECT_FALSE(existsIn(folder, row(i), name)) << name;
            }
        }
    }
}

// "-" names no file: standard input and output are taken in a removed
// working folder, the names of files given whole.
TEST_F(RelativeRunsTest, StreamsAreTakenInARemovedFolder) {
    const std::string stream = (root_ / "stream.raw").string();
    std::string bytes(size_t(64 * 48 * 3 * 2), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i % 251);
    std::ofstream(stream, std::ios::binary) << bytes;
    const std::string given = " --raw 64x48 --raw-format rgb24 --plugin " +
                              shellQuoted(root_ / "fixtures" / "lumora.so") + " --private-data " +
                              shellQuoted(root_ / "fixtures" / "b.bin") + " < " +
                              shellQuoted(stream);
    const std::vector<RelativeRun> runs = {
        {hostToolPath(),
         "render --input - --output " + shellQuoted(row(0) / "out" / "o_%04d.ppm") + given,
         {}},
        {hostToolPath(), "render --input - --output -" + given, {}}};
    const std::vector<ToolRun> results = runAll(runs, Folder::Removed, false);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].arguments);
        EXPECT_EQ(results[i].exitCode, 0) << results[i].err;
    }
    EXPECT_TRUE(fs::exists(row(0) / "out" / "o_0001.ppm"));
    EXPECT_EQ(results[1].out.size(), bytes.size());
}

}  // namespace
}  // namespace lumora
