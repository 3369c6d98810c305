// The folders a run is handed for its own files (XDG_RUNTIME_DIR, TMPDIR),
// through the real tool, in a mount namespace of the run's own where
// /dev/shm is read-only and /tmp is a folder of the test: every command
// that makes a folder of its own, as root and as another user, with each
// variable naming a folder the run cannot use. The run goes on in a folder
// of its own that it removes, or refuses naming every place and why; it
// leaves nothing in /tmp, at the root or in the folder named.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"
#include "tests/support/OtherUser.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing_support::kOtherUser;

struct Command {
    const char* name;
    std::string arguments;  // after the clip's input and block
    const char* success;    // a line of the output of a run that went on
};

// Every command that makes a folder of the run's own: for the private
// settings (--threads) and for the window's runtime files (configure).
std::vector<Command> commands(const fs::path& output) {
    return {
        {"render --threads", "render --output " + shellQuoted(output) + " --threads 2",
         "rendered 1 frames (0 failed*"},
        {"configure", "configure", "PrivateData unchanged"},
        {"configure --threads", "configure --threads 2", "PrivateData unchanged"},
    };
}

enum class Kind { Missing, File, OthersFolder, Mode0755, ReadOnly };

struct FolderKind {
    Kind kind;
    const char* name;
};

const FolderKind kKinds[] = {
    {Kind::Missing, "missing"},
    {Kind::File, "a file"},
    {Kind::OthersFolder, "another user's folder"},
    {Kind::Mode0755, "a folder of mode 0755"},
    {Kind::ReadOnly, "a folder on a read-only mount"},
};

struct User {
    const char* name;
    uid_t uid;
    std::string launcherTail;  // run as this user
};

// The named folder as the row wants it, for a run as `user`.
void makeNamedFolder(const fs::path& path, Kind kind, uid_t user) {
    const uid_t someoneElse = user == 0 ? kOtherUser : 0;
    switch (kind) {
        case Kind::Missing:
            break;
        case Kind::File:
            std::ofstream(path) << "x";
            break;
        case Kind::OthersFolder:
            fs::create_directory(path);
            ASSERT_EQ(::chown(path.c_str(), someoneElse, someoneElse), 0);
            ::chmod(path.c_str(), 0700);
            break;
        case Kind::Mode0755:
        case Kind::ReadOnly:
            fs::create_directory(path);
            ASSERT_EQ(::chown(path.c_str(), user, user), 0);
            ::chmod(path.c_str(), kind == Kind::Mode0755 ? 0755 : 0700);
            break;
    }
}

// What a folder (or file) is, and what it holds, to compare before and after.
std::string stateOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "missing";
    std::string state = std::to_string(status.st_mode) + " " + std::to_string(status.st_uid);
    if (S_ISDIR(status.st_mode)) {
        for (const auto& entry : fs::directory_iterator(path)) {
            state += " " + entry.path().filename().string();
        }
    }
    return state;
}

// Names at the root a run may have left: ours start with ".lumora-host".
std::vector<std::string> ourNamesAtTheRoot() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("/")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".lumora-host", 0) == 0) names.push_back(name);
    }
    return names;
}

// The runs put a folder of their own over /tmp, which would hide the test's
// files where the tests' root lies below /tmp: those then go to the build's
// own root, and are removed when the test ends.
fs::path folderBesideTmp() {
    const fs::path folder = freshTestFolder("RunFolders");
    const std::string whole = fs::weakly_canonical(folder).string();
    if (whole.rfind("/tmp/", 0) != 0) return folder;
    const fs::path beside = fs::path(LUMORA_TEST_TMP_DEFAULT) / "RunFolders" /
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(beside);
    fs::create_directories(beside);
    return beside;
}

class RunFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = folderBesideTmp();
        fs::permissions(folder_, fs::perms::all);
        RgbFrame frame;
        renderCleanFrame(64, 48, 0, 255, frame);
        addSignalDependentNoise(frame, 5, 0);
        ASSERT_TRUE(writePnmFile(numberedPath(clip(), 0), frame));
        ASSERT_TRUE(writeBlockFile(block().string(), profiledPrivateData()));
        fs::permissions(block(), fs::perms::all);
        fs::permissions(numberedPath(clip(), 0), fs::perms::all);
    }

    std::string clip() const { return (folder_ / "in_%04d.ppm").string(); }
    fs::path block() const { return folder_ / "private.bin"; }

    // The run's own mount namespace: /dev/shm read-only, /tmp the row's
    // folder (read-only too where `tmpReadOnly`), the named folder
    // read-only where the row wants it; then the run as the user.
    static std::string launcher(const fs::path& tmp, bool tmpReadOnly, const fs::path& named,
                                bool namedReadOnly, const User& user) {
        std::string script =
            "mount --make-rprivate / && mount -t tmpfs -o ro,size=4k none /dev/shm && "
            "mount --bind " +
            shellQuoted(tmp) + " /tmp";
        if (tmpReadOnly) script += " && mount -o remount,bind,ro /tmp";
        if (namedReadOnly) {
            script += " && mount --bind " + shellQuoted(named) + " " + shellQuoted(named) +
                      " && mount -o remount,bind,ro " + shellQuoted(named);
        }
        script += " && exec " + user.launcherTail + " \"$0\" \"$@\"";
        return "timeout 60 unshare -m sh -c " + shellQuoted(script);
    }

    void TearDown() override {
        if (folder_.string().rfind(LUMORA_TEST_TMP_DEFAULT, 0) == 0) fs::remove_all(folder_);
    }

    fs::path folder_;
};

struct Row {
    std::string name;
    fs::path tmp;
    fs::path named;
    std::string namedBefore;
    std::string success;               // a line of a run that went on
    std::vector<std::string> refusal;  // the lines of a refusal
    fs::path output;
};

// The refusal when no place is left: TMPDIR missing, /tmp read-only.
std::vector<std::string> refusalLines(const fs::path& named) {
    return {"lumora-host: no folder for the private settings can be made:",
            "  XDG_RUNTIME_DIR: not set", "  /dev/shm: Read-only file system",
            "  TMPDIR=" + named.string() + ": No such file or directory",
            "  /tmp: Read-only file system"};
}

TEST_F(RunFoldersTest, ARunUsesOnlyUsableFoldersAndLeavesNothingBehind) {
    if (std::system("unshare -m true > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no right to make a mount namespace here";
    }
    std::vector<User> users = {{"root", 0, "env"}};
    if (testing_support::otherUserCanReach(folder_.string())) {
        users.push_back(
            {"another user", kOtherUser, "setpriv --reuid=65534 --regid=65534 --clear-groups"});
    }
    struct Variant {
        const char* variable;
        const char* other;  // unset beside it
        FolderKind kind;
        bool tmpReadOnly;
    };
    std::vector<Variant> variants;
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        for (const FolderKind& kind : kKinds) {
            const char* other = std::string(variable) == "TMPDIR" ? "XDG_RUNTIME_DIR" : "TMPDIR";
            variants.push_back({variable, other, kind, false});
        }
    }
    variants.push_back({"TMPDIR", "XDG_RUNTIME_DIR", kKinds[0], true});

    std::vector<Row> rows;
    std::vector<ToolInvocation> runs;
    const size_t commandCount = commands("").size();
    for (const User& user : users) {
        for (const Variant& variant : variants) {
            for (size_t c = 0; c < commandCount; ++c) {
                const fs::path at = folder_ / std::to_string(rows.size());
                Row row;
                row.tmp = at / "tmp";
                row.named = at / "named";
                row.output = at / "out";
                const Command command = commands(row.output / "f_%04d.ppm")[c];
                row.name = std::string(user.name) + ", " + variant.variable + " " +
                           variant.kind.name + (variant.tmpReadOnly ? ", /tmp read-only" : "") +
                           ", " + command.name;
                for (const fs::path& made : {at, at / "home", row.tmp, row.output}) {
                    fs::create_directories(made);
                    fs::permissions(made, fs::perms::all | fs::perms::sticky_bit);
                }
                makeNamedFolder(row.named, variant.kind.kind, user.uid);
                row.namedBefore = stateOf(row.named);
                row.success = command.success;
                if (variant.tmpReadOnly) row.refusal = refusalLines(row.named);
                ToolInvocation run;
                run.tool = hostToolPath();
                run.arguments = command.arguments + " --input " + shellQuoted(clip()) +
                                " --private-data " + shellQuoted(block());
                run.folder = at;
                run.home = at / "home";
                run.environment = std::string("-u ") + variant.other + " " + variant.variable +
                                  "=" + shellQuoted(row.named) +
                                  " QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=cancel";
                run.launcher = launcher(row.tmp, variant.tmpReadOnly, row.named,
                                        variant.kind.kind == Kind::ReadOnly, user);
                runs.push_back(run);
                rows.push_back(row);
            }
        }
    }
    const std::vector<ToolRun> results = runToolsAtOnce(runs, 4);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const ToolRun& result = results[i];
        SCOPED_TRACE(row.name);
        if (row.refusal.empty()) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_TRUE(hasLine(result.out, row.success)) << result.out;
        } else {
            EXPECT_EQ(result.exitCode, 1) << result.err;
            for (const std::string& line : row.refusal) {
                EXPECT_TRUE(hasLine(result.err, line)) << line << "\n" << result.err;
            }
            EXPECT_TRUE(fs::is_empty(row.output)) << "nothing is written";
        }
        EXPECT_TRUE(fs::is_empty(row.tmp)) << stateOf(row.tmp);
        EXPECT_EQ(stateOf(row.named), row.namedBefore);
    }
    EXPECT_EQ(ourNamesAtTheRoot(), std::vector<std::string>());
}

}  // namespace
}  // namespace lumora
