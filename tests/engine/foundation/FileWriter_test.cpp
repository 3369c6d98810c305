// The one writer of files: a file appears whole or the old one stays, and
// no temporary file is left, whatever fails.

#include "engine/foundation/FileWriter.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/TemporaryFileRegistry.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

fs::path testFolder() {
    const char* base = std::getenv("LUMORA_TEST_TMP");
    const fs::path folder = fs::path(base != nullptr ? base : ::testing::TempDir()) / "FileWriter" /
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

// Names in the folder other than the ones expected: temporary files left.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Writes under a 1 KiB file-size limit with SIGXFSZ ignored, as the tools
// run; the writer's errno, 0 when it wrote. Only the soft limit changes, so
// it can be put back.
int writeUnderSizeLimit(const fs::path& path, size_t bytes) {
    const std::string data(bytes, 'x');
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &limited);
    const bool written = writeWholeFile(path.string(), data.data(), data.size());
    const int reason = errno;
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    return written ? 0 : reason;
}

TEST(FileWriterTest, AFileAppearsWholeOrTheOldOneStays) {
    const fs::path folder = testFolder();
    const fs::path target = folder / "target.bin";
    struct Case {
        const char* name;
        bool oldFile;
        int expectedError;  // 0: written
        std::string expectedContent;
    };
    const Case cases[] = {
        {"new file", false, 0, "new"},
        {"replaced file", true, 0, "new"},
        {"file-size limit, new file", false, EFBIG, ""},
        {"file-size limit, old file", true, EFBIG, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);
        if (c.oldFile) put(target, "old");
        const size_t bytes = c.expectedError == EFBIG ? 4096 : 3;
        if (c.expectedError == 0) {
            EXPECT_TRUE(writeWholeFile(target.string(), "new", bytes));
        } else {
            EXPECT_EQ(writeUnderSizeLimit(target, bytes), c.expectedError);
        }
        EXPECT_EQ(fs::exists(target), c.oldFile || c.expectedError == 0);
        EXPECT_EQ(contentOf(target), c.expectedContent);
        EXPECT_LE(namesIn(folder).size(), 1u) << "a temporary file is left";
    }
}

TEST(FileWriterTest, AFailureNamesTheFileAndTheSystemsReason) {
    const fs::path folder = testFolder();
    FileWriter file;
    const std::string path = (folder / "missing" / "x.bin").string();
    EXPECT_FALSE(file.open(path));
    EXPECT_EQ(file.errorNumber(), ENOENT);
    EXPECT_EQ(file.failure(), "cannot write " + path + ": No such file or directory");
    FileWriter full;
    ASSERT_TRUE(full.open("/dev/full"));  // a device: written directly
    EXPECT_FALSE(full.write("x", 1) && full.commit());
    EXPECT_EQ(full.errorNumber(), ENOSPC);
}

// A link is written through: the file it names is replaced, the link stays.
// A file dropped before commit leaves the old one and nothing else.
TEST(FileWriterTest, ALinkStaysAndADiscardedFileLeavesNothing) {
    const fs::path folder = testFolder();
    put(folder / "real.bin", "old");
    fs::create_symlink("real.bin", folder / "link.bin");
    ASSERT_TRUE(writeWholeFile((folder / "link.bin").string(), "new", 3));
    EXPECT_TRUE(fs::is_symlink(folder / "link.bin"));
    EXPECT_EQ(contentOf(folder / "real.bin"), "new");

    FileWriter dropped;
    ASSERT_TRUE(dropped.open((folder / "real.bin").string()));
    ASSERT_TRUE(dropped.write("half", 4));
    EXPECT_EQ(namesIn(folder).size(), 3u) << "the temporary file is beside its target";
    dropped.discard();
    EXPECT_EQ(contentOf(folder / "real.bin"), "new");
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"link.bin", "real.bin"}));
}

// The registry holds the files being written: what a signal handler
// removes is exactly the temporary file in flight.
TEST(FileWriterTest, TheRegistryRemovesTheFilesInFlight) {
    const fs::path folder = testFolder();
    put(folder / "kept.bin", "old");
    FileWriter file;
    ASSERT_TRUE(file.open((folder / "kept.bin").string()));
    ASSERT_TRUE(file.write("part", 4));
    removeRegisteredTemporaryFiles();
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"kept.bin"});
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(contentOf(folder / "kept.bin"), "old");
}

constexpr uid_t kRoot = 0;
constexpr uid_t kUser = 65534;  // nobody: tests run as root

// writeWholeFile as `writer` (root, or the user in a child process); its
// errno, 0 when it wrote.
int writeAs(uid_t writer, const fs::path& path, const std::string& text) {
    if (writer == kRoot) return writeWholeFile(path.string(), text.data(), text.size()) ? 0 : errno;
    const pid_t child = fork();
    if (child == 0) {
        const bool user = setgroups(0, nullptr) == 0 && setresgid(writer, writer, writer) == 0 &&
                          setresuid(writer, writer, writer) == 0;
        if (!user) _exit(255);
        _exit(writeWholeFile(path.string(), text.data(), text.size()) ? 0 : errno);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every writer x the target's owner x its mode: an existing file is written
// only when the writer could write it in place, then keeps its owner and
// mode; one whose owner the writer cannot keep is refused. A refused file
// stays as it was, and nothing else is left in the folder.
TEST(FileWriterTest, AFileIsReplacedOnlyWhereItCouldBeWrittenAndKeepsOwnerAndMode) {
    const fs::path folder = testFolder();
    ::chmod(folder.c_str(), 0777);  // the rename is always allowed
    const fs::path target = folder / "target.bin";
    for (const uid_t writer : {kRoot, kUser}) {
        for (const int owner : {-1, int(kRoot), int(kUser)}) {  // -1: no file yet
            for (const mode_t mode : {0444, 0600, 0640, 0644, 0666, 0755}) {
                if (owner < 0 && mode != 0444) continue;
                SCOPED_TRACE("writer " + std::to_string(writer) + ", owner " +
                             std::to_string(owner) + ", mode " + std::to_string(mode));
                fs::remove(target);
                if (owner >= 0) {
                    put(target, "old");
                    ASSERT_EQ(::chown(target.c_str(), uid_t(owner), gid_t(owner)), 0);
                    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
                }
                const bool own = owner < 0 || uid_t(owner) == writer;
                const bool writableInPlace =
                    owner < 0 || writer == kRoot || (mode & (own ? 0200 : 0002)) != 0;
                const int expected = !writableInPlace          ? EACCES
                                     : !own && writer != kRoot ? EPERM
                                                               : 0;
                EXPECT_EQ(writeAs(writer, target, "new"), expected);
                EXPECT_EQ(contentOf(target), expected == 0 ? "new" : "old");
                EXPECT_EQ(namesIn(folder), std::vector<std::string>{"target.bin"});
                struct stat info {};
                ASSERT_EQ(::stat(target.c_str(), &info), 0);
                EXPECT_EQ(info.st_uid, owner < 0 ? writer : uid_t(owner));
                EXPECT_EQ(info.st_gid, owner < 0 ? gid_t(writer) : gid_t(owner));
                if (owner >= 0) {
                    EXPECT_EQ(info.st_mode & 07777, mode);
                }
            }
        }
    }
}

}  // namespace
}  // namespace lumora
