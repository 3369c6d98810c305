// Where the writer's files end up: a link is followed only where the
// kernel's protected-symlinks rule would follow it, each link of a chain
// judged in its own folder, and a refused write leaves everything as it
// was; any name the system takes is written.

#include "engine/foundation/WriteDestination.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/FileWriter.h"
#include "support/OtherUser.h"
#include "support/PlantedLinks.h"
#include "tests/support/TestRoot.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing_support::namesUnder;
using testing_support::otherUserCannotReach;
using testing_support::otherUserCanReach;

constexpr uid_t kRoot = 0;
constexpr uid_t kUser = testing_support::kOtherUser;

fs::path testFolder() {
    const fs::path folder = testing_support::testTempRoot() / "WriteDestination" /
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void makeFolder(const fs::path& folder, uid_t owner, mode_t mode) {
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
}

void makeLink(const fs::path& target, const fs::path& link, uid_t owner) {
    fs::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
}

// What `answer` gives when run as `user`: root here, any other user in a
// child process that becomes that user and passes the text back.
std::string answerAs(uid_t user, const std::function<std::string()>& answer) {
    if (user == kRoot) return answer();
    int channel[2];
    if (::pipe(channel) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        ::close(channel[0]);
        const bool dropped = setgroups(0, nullptr) == 0 && setresgid(user, user, user) == 0 &&
                             setresuid(user, user, user) == 0;
        const std::string text = dropped ? answer() : "cannot become the user";
        _exit(::write(channel[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, size_t(got));
    }
    ::close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "the child failed";
}

// The write as `writer`: its FileWriter::failure, empty when it wrote.
std::string writeAs(uid_t writer, const fs::path& path, const std::string& text) {
    return answerAs(writer, [&]() -> std::string {
        FileWriter file;
        if (file.open(path.string()) && file.write(text.data(), text.size()) && file.commit()) {
            return {};
        }
        return file.failure();
    });
}

std::string userName(uid_t user) {
    return user == kRoot ? "root" : "nobody";
}

// The folders a link may stand in, by owner and mode.
struct FolderKind {
    const char* name;
    bool ownedByUser;  // else by root
    mode_t mode;
};

constexpr FolderKind kFolderKinds[] = {
    {"root's sticky folder writable by all", false, 01777},
    {"the user's sticky folder writable by all", true, 01777},
    {"root's folder writable by all, not sticky", false, 0777},
    {"root's sticky folder writable by its owner", false, 01755},
    {"root's own folder", false, 0755},
};

bool sharedFolder(mode_t mode) {
    return (mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

// Every writer x the owner of the link x the folder it stands in x the link
// written through or met second in a chain: the link is followed exactly
// where the kernel's rule follows it, replacing the file it names and
// staying a link; elsewhere the write is refused naming the link and its
// owner, and nothing anywhere changes.
TEST(WriteDestinationTest, ALinkIsFollowedExactlyWhereTheKernelsRuleFollowsIt) {
    const fs::path root = testFolder();
    ::chmod(root.c_str(), 0755);
    if (!otherUserCanReach(root.string())) GTEST_SKIP() << otherUserCannotReach(root.string());
    int rows = 0;
    for (const uid_t writer : {kRoot, kUser}) {
        for (const uid_t linkOwner : {kRoot, kUser}) {
            for (const FolderKind& kind : kFolderKinds) {
                for (const bool chained : {false, true}) {
                    const std::string row = "writer " + userName(writer) + ", link of " +
                                            userName(linkOwner) + " in " + kind.name +
                                            (chained ? ", second in a chain" : "");
                    SCOPED_TRACE(row);
                    const fs::path folder = root / std::to_string(rows++);
                    // The file the link names, the writer's, in a folder of
                    // its own that the writer may write.
                    makeFolder(folder / "victim", writer, 0755);
                    const fs::path victim = folder / "victim" / "file.txt";
                    put(victim, "old");
                    ASSERT_EQ(::chown(victim.c_str(), writer, writer), 0);
                    const uid_t folderOwner = kind.ownedByUser ? kUser : kRoot;
                    makeFolder(folder / "links", folderOwner, kind.mode);
                    const fs::path link = folder / "links" / "out.txt";
                    makeLink(victim, link, linkOwner);
                    // The chain starts at the writer's own link in the
                    // writer's own folder.
                    fs::path written = link;
                    if (chained) {
                        makeFolder(folder / "start", writer, 0755);
                        written = folder / "start" / "out.txt";
                        makeLink(link, written, writer);
                    }
                    const std::vector<std::string> before = namesUnder(folder);
                    const bool follows =
                        linkOwner == writer || !sharedFolder(kind.mode) || folderOwner == linkOwner;

                    const std::string failure = writeAs(writer, written, "new");
                    const std::string whose = "a link of user " + userName(linkOwner) +
                                              " in a shared folder (sticky and writable by all)" +
                                              ": not followed";
                    const std::string expected =
                        follows   ? ""
                        : chained ? "cannot write " + written.string() + ": it leads to " +
                                        link.string() + ", " + whose
                                  : "cannot write " + written.string() + ": it is " + whose;
                    EXPECT_EQ(failure, expected);
                    EXPECT_EQ(contentOf(victim), follows ? "new" : "old");
                    EXPECT_TRUE(fs::is_symlink(link));
                    EXPECT_EQ(namesUnder(folder), before) << "a temporary file is left";
                    if (writer == kRoot) {
                        EXPECT_EQ(refusedLinkReason(written.string()).empty(), follows);
                    }
                }
            }
        }
    }
}

// Links that lead nowhere, or round and round: a dangling link of the
// writer's own is replaced by the new file, as before; another user's in a
// shared folder is refused all the same; a loop ends with the system's
// reason.
TEST(WriteDestinationTest, ALinkToNothingIsReplacedOnlyWhereItWouldBeFollowed) {
    const fs::path folder = testFolder();
    makeFolder(folder / "shared", kRoot, 01777);
    makeLink(folder / "none", folder / "shared" / "own.txt", kRoot);
    ASSERT_EQ(writeAs(kRoot, folder / "shared" / "own.txt", "new"), "");
    EXPECT_FALSE(fs::is_symlink(folder / "shared" / "own.txt"));
    EXPECT_EQ(contentOf(folder / "shared" / "own.txt"), "new");
    EXPECT_FALSE(fs::exists(folder / "none"));

    makeLink(folder / "none", folder / "shared" / "other.txt", kUser);
    EXPECT_EQ(writeAs(kRoot, folder / "shared" / "other.txt", "new"),
              "cannot write " + (folder / "shared" / "other.txt").string() +
                  ": it is a link of user nobody in a shared folder (sticky and writable by "
                  "all): not followed");
    EXPECT_TRUE(fs::is_symlink(folder / "shared" / "other.txt"));
    EXPECT_FALSE(fs::exists(folder / "none"));

    fs::create_symlink("b", folder / "a");
    fs::create_symlink("a", folder / "b");
    EXPECT_EQ(writeAs(kRoot, folder / "a", "new"),
              "cannot write " + (folder / "a").string() + ": " + std::strerror(ELOOP));
    EXPECT_EQ(namesUnder(folder),
              (std::vector<std::string>{"a", "b", "shared", "shared/other.txt", "shared/own.txt"}));
}

// A process's descriptors in /proc name open files, not paths: a pipe is
// written through one, also behind a link of the writer's own.
TEST(WriteDestinationTest, ALinkToAnOpenPipeIsWrittenThrough) {
    const fs::path folder = testFolder();
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const std::string descriptor = "/proc/self/fd/" + std::to_string(pipe[1]);
    fs::create_symlink(descriptor, folder / "pipe");
    for (const std::string& path : {descriptor, (folder / "pipe").string()}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(writeWholeFile(path, "bytes", 5)) << std::strerror(errno);
        char got[8] = {};
        EXPECT_EQ(::read(pipe[0], got, sizeof got), 5);
        EXPECT_STREQ(got, "bytes");
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
    EXPECT_EQ(namesUnder(folder), std::vector<std::string>{"pipe"});
}

// Names at the system's limits, new and replaced, through a link and
// without: a path as long as a path can be, and a name as long as a name can
// be, are written (the temporary name makes nothing longer); one byte more
// is refused before anything is made, saying which limit.
TEST(WriteDestinationTest, EveryNameTheSystemTakesIsWrittenAndNoLongerOne) {
    const fs::path folder = testFolder();
    // Folders as deep as leaves a name of 50 to 100 bytes at the end.
    std::string deep = folder.string();
    for (size_t room; (room = PATH_MAX - 2 - deep.size()) > 100;) {
        deep += "/" + std::string(std::min<size_t>(NAME_MAX, room - 51), 'd');
    }
    fs::create_directories(deep);
    const std::string longestPath = deep + "/" + std::string(PATH_MAX - 2 - deep.size(), 'p');
    ASSERT_EQ(longestPath.size(), size_t(PATH_MAX - 1));
    const std::string longestName = (folder / std::string(NAME_MAX, 'n')).string();
    for (const std::string& path : {longestPath, longestName}) {
        SCOPED_TRACE(path.size());
        EXPECT_EQ(writeRefusalReason(path), "");
        for (const char* text : {"new", "newer"}) {
            ASSERT_TRUE(writeWholeFile(path, text, std::strlen(text))) << std::strerror(errno);
            EXPECT_EQ(contentOf(path), text);
        }
        // Through a short link in the test's folder, the file replaced.
        fs::create_symlink(path, folder / "link");
        ASSERT_TRUE(writeWholeFile((folder / "link").string(), "linked", 6));
        EXPECT_EQ(contentOf(path), "linked");
        fs::remove(folder / "link");
        for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
            EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary file is left";
        }
        fs::remove(path);
    }
    struct TooLong {
        std::string path;
        const char* fault;
    };
    const TooLong tooLong[] = {
        {longestPath + "p", "its name is longer than a path can be"},
        {longestName + "n", "its name is longer than a file name can be"},
    };
    for (const TooLong& c : tooLong) {
        EXPECT_EQ(writeRefusalReason(c.path), c.fault);
        FileWriter file;
        EXPECT_FALSE(file.open(c.path));
        EXPECT_EQ(file.errorNumber(), ENAMETOOLONG);
        EXPECT_EQ(file.failure(), "cannot write " + c.path + ": " + c.fault);
        EXPECT_EQ(writeFailureReason(c.path, ENAMETOOLONG), c.fault);
    }
    EXPECT_TRUE(fs::is_empty(deep));
}

// folderOnTheWayFault as the writer `user` sees it.
std::string folderFaultAs(uid_t user, const std::string& path) {
    return answerAs(user, [&] { return folderOnTheWayFault(path); });
}

// Every kind of folder on the way to a name, at every depth, for the user
// and another one: the first missing folder, the first that is something
// else, and a folder the writer may not make files in are named; folders
// reached through links are followed as the kernel follows them; a good
// way, a name in the working folder and one in "/" say nothing.
TEST(WriteDestinationTest, AFaultyFolderOnTheWayIsNamed) {
    const fs::path folder = testFolder();
    const std::string f = folder.string();
    fs::create_directories(folder / "open" / "deeper");
    fs::create_directories(folder / "closed");
    put(folder / "file", "x");
    fs::create_symlink(folder / "open", folder / "toOpen");
    fs::create_symlink(folder / "file", folder / "toFile");
    fs::create_symlink(folder / "gone", folder / "toNothing");
    ASSERT_EQ(::chmod(f.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder / "open").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((folder / "open" / "deeper").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((folder / "closed").c_str(), 0555), 0);
    const std::string missing = "the folder \"" + f + "/missing\" does not exist";
    const struct {
        std::string path;
        std::string fault;
        std::string faultForOther;  // as the other user sees it
    } rows[] = {
        {f + "/open/new", "", ""},
        {f + "/open/deeper/new", "", ""},
        {f + "/toOpen/deeper/new", "", ""},
        {f + "/open/../open/new", "", ""},
        {f + "/missing/new", missing, missing},
        {f + "/missing/more/new", missing, missing},
        {f + "/open/missing/new", "the folder \"" + f + "/open/missing\" does not exist",
         "the folder \"" + f + "/open/missing\" does not exist"},
        {f + "/toNothing/new", "the folder \"" + f + "/toNothing\" does not exist",
         "the folder \"" + f + "/toNothing\" does not exist"},
        {f + "/file/new", "\"" + f + "/file\" is not a folder",
         "\"" + f + "/file\" is not a folder"},
        {f + "/file/more/new", "\"" + f + "/file\" is not a folder",
         "\"" + f + "/file\" is not a folder"},
        {f + "/toFile/new", "\"" + f + "/toFile\" is not a folder",
         "\"" + f + "/toFile\" is not a folder"},
        {f + "/closed/new", "", "the folder \"" + f + "/closed\" cannot be written"},
        {f + "/new", "", "the folder \"" + f + "\" cannot be written"},
        {"new", "", ""},
    };
    const bool otherReaches = otherUserCanReach(f);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(folderFaultAs(kRoot, row.path), row.fault);
        if (otherReaches && row.path[0] == '/') {
            EXPECT_EQ(folderFaultAs(kUser, row.path), row.faultForOther);
        }
    }
    EXPECT_EQ(folderOnTheWayFault("/new"), "");
    if (!otherReaches) GTEST_SKIP() << otherUserCannotReach(f);
}

}  // namespace
}  // namespace lumora
