// The one writer of files: a file appears whole or the old one stays, and
// no temporary file is left, whatever fails.

#include "engine/foundation/FileWriter.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/FileWriterTesting.h"
#include "engine/foundation/TemporaryFileName.h"
#include "engine/foundation/TemporaryFileRegistry.h"
#include "support/OtherUser.h"
#include "tests/support/TestRoot.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing_support::otherUserCannotReach;
using testing_support::otherUserCanReach;

fs::path testFolder() {
    const fs::path folder = testing_support::testTempRoot() / "FileWriter" /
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
    for (const std::string& name : namesIn(folder)) {
        // Until the commit gives it the old file's permissions, only its
        // owner reads what is being written.
        struct stat info {};
        ASSERT_EQ(::lstat((folder / name).c_str(), &info), 0);
        if (name[0] == '.') {
            EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
        }
    }
    dropped.discard();
    EXPECT_EQ(contentOf(folder / "real.bin"), "new");
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"link.bin", "real.bin"}));
}

// A file whose name is as long as a name can be is written, new and
// replaced: its temporary name is shortened to fit.
TEST(FileWriterTest, ANameAsLongAsANameCanBeIsWritten) {
    const fs::path folder = testFolder();
    const fs::path target = folder / std::string(NAME_MAX, 'n');
    for (const char* text : {"new", "newer"}) {
        ASSERT_TRUE(writeWholeFile(target.string(), text, std::strlen(text)))
            << std::strerror(errno);
        EXPECT_EQ(contentOf(target), text);
        EXPECT_EQ(namesIn(folder).size(), 1u);
    }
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
constexpr uid_t kUser = testing_support::kOtherUser;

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
    if (!otherUserCanReach(folder.string())) GTEST_SKIP() << otherUserCannotReach(folder.string());
    const fs::path target = folder / "target.bin";
    for (const uid_t writer : {kRoot, kUser}) {
        // The file's user and group; -1: no file yet.
        const std::pair<int, int> owners[] = {
            {-1, -1}, {kRoot, kRoot}, {kUser, kUser}, {kRoot, kUser}, {kUser, kRoot}};
        for (const auto& [user, group] : owners) {
            for (const mode_t mode : {0444, 0600, 0640, 0644, 0664, 0666, 0755, 04755, 02775}) {
                const bool exists = user >= 0;
                if (!exists && mode != 0444) continue;
                SCOPED_TRACE("writer " + std::to_string(writer) + ", owner " +
                             std::to_string(user) + ":" + std::to_string(group) + ", mode " +
                             std::to_string(mode));
                fs::remove(target);
                if (exists) {
                    put(target, "old");
                    ASSERT_EQ(::chown(target.c_str(), uid_t(user), gid_t(group)), 0);
                    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
                }
                // The writer's only group is its own.
                const mode_t writeBit = uid_t(user) == writer    ? 0200
                                        : gid_t(group) == writer ? 0020
                                                                 : 0002;
                const bool writableInPlace = !exists || writer == kRoot || (mode & writeBit) != 0;
                const bool ownerKept =
                    !exists || writer == kRoot || (uid_t(user) == writer && gid_t(group) == writer);
                const int expected = !writableInPlace ? EACCES : !ownerKept ? EPERM : 0;
                EXPECT_EQ(writeAs(writer, target, "new"), expected);
                EXPECT_EQ(contentOf(target), expected == 0 ? "new" : "old");
                EXPECT_EQ(namesIn(folder), std::vector<std::string>{"target.bin"});
                struct stat info {};
                ASSERT_EQ(::stat(target.c_str(), &info), 0);
                EXPECT_EQ(info.st_uid, exists ? uid_t(user) : writer);
                EXPECT_EQ(info.st_gid, exists ? gid_t(group) : gid_t(writer));
                if (exists) {
                    EXPECT_EQ(info.st_mode & 07777, mode);
                }
            }
        }
    }
}

// The step of a write that fails, through the writer's system calls.
enum class FailingStep { write, writeOfNothing, sync, close };

int injectedError = 0;

class FailingCalls {
public:
    FailingCalls(FailingStep step, int error) : saved_(fileWriterCallsForTesting()) {
        injectedError = error;
        FileWriterCalls& calls = fileWriterCallsForTesting();
        switch (step) {
            case FailingStep::write:
                calls.write = [](int, const void*, size_t) -> ssize_t { return fail(); };
                break;
            case FailingStep::writeOfNothing:
                calls.write = [](int, const void*, size_t) -> ssize_t { return 0; };
                break;
            case FailingStep::sync:
                calls.sync = [](int) { return fail(); };
                break;
            case FailingStep::close:
                // The descriptor is gone, as after a real close that failed.
                calls.close = [](int descriptor) {
                    ::close(descriptor);
                    return fail();
                };
                break;
        }
    }
    ~FailingCalls() { fileWriterCallsForTesting() = saved_; }

private:
    static int fail() {
        errno = injectedError;
        return -1;
    }
    FileWriterCalls saved_;
};

// Every step that can fail x an old file or none: commit, reached directly
// after the failure (the callers stop before it), fails with the step's
// reason; the old file stays byte for byte, or no file appears, and no
// temporary file is left.
TEST(FileWriterTest, AWriteThatFailedAtAnyStepNeverReplacesTheOldFile) {
    const fs::path folder = testFolder();
    const fs::path target = folder / "target.bin";
    const std::string old("old\0bytes\xff", 10);
    struct Step {
        const char* name;
        FailingStep step;
        int error;
        int expected;
    };
    const Step steps[] = {
        {"write", FailingStep::write, ENOSPC, ENOSPC},
        {"write of nothing", FailingStep::writeOfNothing, 0, EIO},
        {"sync", FailingStep::sync, EIO, EIO},
        {"close", FailingStep::close, EDQUOT, EDQUOT},
    };
    for (const Step& s : steps) {
        for (const bool oldFile : {false, true}) {
            SCOPED_TRACE(std::string(s.name) + (oldFile ? ", old file" : ", new file"));
            fs::remove(target);
            if (oldFile) put(target, old);
            FileWriter file;
            ASSERT_TRUE(file.open(target.string()));
            {
                const FailingCalls failing(s.step, s.error);
                file.write("new", 3);
                EXPECT_FALSE(file.commit());
            }
            EXPECT_EQ(file.errorNumber(), s.expected);
            EXPECT_EQ(file.failure(),
                      "cannot write " + target.string() + ": " + std::strerror(s.expected));
            EXPECT_EQ(fs::exists(target), oldFile);
            if (oldFile) {
                EXPECT_EQ(contentOf(target), old);
            }
            EXPECT_EQ(namesIn(folder).size(), oldFile ? 1u : 0u) << "a temporary file is left";
        }
    }
}

// The set of signals that the tools clean up after is every signal whose
// default action ends a process, found by sending each one to a child that
// keeps its default action; SIGKILL cannot be handled, SIGXFSZ is ignored,
// and the real-time signals under SIGRTMIN belong to the C library.
TEST(FileWriterTest, TheSignalsCleanedUpAfterAreEverySignalThatEndsAProcess) {
    std::set<int> ending;
    for (int signalNumber = 1; signalNumber <= SIGRTMAX; ++signalNumber) {
        const bool handleable = signalNumber != SIGKILL && signalNumber != SIGSTOP &&
                                (signalNumber < 32 || signalNumber >= SIGRTMIN);
        if (!handleable || signalNumber == SIGXFSZ) continue;
        const pid_t child = fork();
        if (child == 0) {
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            std::signal(signalNumber, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, signalNumber);
            sigprocmask(SIG_UNBLOCK, &one, nullptr);
            kill(getpid(), signalNumber);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, WUNTRACED);
        if (WIFSTOPPED(status)) {  // a signal that stops the process
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            continue;
        }
        if (WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) ending.insert(signalNumber);
    }
    const std::vector<int> handled = signalsThatEndTheProcess();
    EXPECT_EQ(std::set<int>(handled.begin(), handled.end()), ending);
    EXPECT_EQ(handled.size(), ending.size()) << "a signal is listed twice";
}

// A temporary file is removed by a later writer into its folder only when
// its maker surely runs no more; a name that is not one the writer makes,
// and what is no regular file, stay whatever their names.
// A FIFO reached through a process's descriptor (/dev/fd/N, a link to it)
// whose reader is gone refuses the write at once, saying why, where an
// open would wait for a reader for ever; one with a reader gets the bytes.
// The alarm ends the program should the open wait.
TEST(FileWriterTest, AFifoAtADescriptorIsWrittenOnlyWhereAProcessReadsIt) {
    const fs::path folder = testFolder();
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reading = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    const int writing = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    ASSERT_GE(writing, 0);
    const std::string descriptor = "/dev/fd/" + std::to_string(writing);
    fs::create_symlink(descriptor, folder / "link");
    for (const std::string& name : {descriptor, (folder / "link").string()}) {
        SCOPED_TRACE(name);
        // With a reader: the bytes arrive.
        EXPECT_TRUE(writeWholeFile(name, "bytes", 5));
        char arrived[8] = {};
        EXPECT_EQ(::read(reading, arrived, sizeof arrived), 5);
        EXPECT_STREQ(arrived, "bytes");
    }
    ::close(reading);
    ::alarm(60);
    for (const std::string& name : {descriptor, (folder / "link").string()}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_FALSE(writeWholeFile(name, "bytes", 5));
        EXPECT_EQ(errno, ENXIO);
        EXPECT_EQ(writeFailureReason(name, ENXIO), "it is a FIFO that no process reads");
    }
    ::alarm(0);
    ::close(writing);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"fifo", "link"}));
}

TEST(FileWriterTest, AStaleTemporaryFileIsRemovedOnlyOnceItsMakerHasEnded) {
    const fs::path folder = testFolder();
    const TemporaryFileMaker self = thisProcessAsMaker();
    ASSERT_NE(self.startTime, 0u) << "no process table";
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    const pid_t living = fork();
    if (living == 0) {
        pause();
        _exit(0);
    }
    TemporaryFileMaker livingMaker = self;
    livingMaker.pid = uint32_t(living);
    livingMaker.startTime = 0;
    for (int tries = 0; tries < 1000 && livingMaker.startTime == 0; ++tries) {
        // The child's start time, as its own writer would record it.
        std::ifstream stat("/proc/" + std::to_string(living) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 1));
        std::string field;
        for (int n = 3; n <= 22 && fields >> field; ++n) {
            if (n == 22) livingMaker.startTime = std::stoull(field);
        }
    }
    auto with = [&](TemporaryFileMaker maker, auto change) {
        change(maker);
        return maker;
    };
    struct Case {
        const char* name;
        TemporaryFileMaker maker;
        bool removed;
    };
    const Case cases[] = {
        {"this process", self, false},
        {"a living process", livingMaker, false},
        {"an ended process", with(self, [&](auto& m) { m.pid = uint32_t(ended); }), true},
        {"a process number now of another process",
         with(livingMaker, [](auto& m) { m.startTime += 1; }), true},
        {"a process before this boot", with(self, [](auto& m) { m.boot ^= 1; }), true},
        {"another machine",
         with(self,
              [](auto& m) {
                  m.machine ^= 1;
                  m.boot ^= 1;
              }),
         false},
        {"another process namespace",
         with(self,
              [&](auto& m) {
                  m.pidNamespace ^= 1;
                  m.pid = uint32_t(ended);
              }),
         false},
    };
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        const std::string path = temporaryPathFor((folder / "f.bin").string(), c.maker, 7);
        put(path, "part");
        const std::string name = fs::path(path).filename().string();
        EXPECT_EQ(makerOfTemporaryName(name), std::optional<TemporaryFileMaker>(c.maker)) << name;
        if (!c.removed) kept.push_back(name);
    }
    // Not ours: other names, and an ended maker's name on a link.
    const std::string endedName =
        fs::path(temporaryPathFor((folder / "g.bin").string(), cases[2].maker, 1))
            .filename()
            .string();
    std::string upperCase = endedName;
    upperCase[upperCase.find(".lumora-") + 8] = 'X';
    for (const std::string& name :
         {std::string(".f.bin.") + std::to_string(ended) + ".0.tmp", upperCase, endedName.substr(1),
          endedName + "~", endedName.substr(0, endedName.size() - 6) + ".tmp"}) {
        put(folder / name, "not ours");
        EXPECT_FALSE(makerOfTemporaryName(name).has_value()) << name;
        kept.push_back(name);
    }
    // An ended maker's folder goes with all it holds, a link in it removed,
    // not followed.
    const std::string folderName =
        fs::path(temporaryPathFor((folder / "k.bin").string(), cases[2].maker, 3)).filename();
    fs::create_directories(folder / folderName / "inner" / "deeper");
    put(folder / folderName / "inner" / "settings", "part");
    put(folder / "outside", "kept");
    fs::create_symlink(folder / "outside", folder / folderName / "inner" / "link");
    kept.push_back("outside");
    const std::string linkName =
        fs::path(temporaryPathFor((folder / "h.bin").string(), cases[2].maker, 2)).filename();
    fs::create_directory(folder / "linked");
    fs::create_symlink("linked", folder / linkName);
    kept.push_back("linked");
    kept.push_back(linkName);

    removeStaleTemporaryFiles(folder.string() + "/");
    kill(living, SIGKILL);
    waitpid(living, nullptr, 0);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(namesIn(folder), kept);
}

}  // namespace
}  // namespace lumora
