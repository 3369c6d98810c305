// The files a command line names, through the real tool: every name a
// command reads refuses what is not a regular file alike, and at once (a
// FIFO no one writes included), and garbage in bounded memory; a frame
// pattern whose names outgrow a file name or a path at a frame number the
// run uses is refused before anything is read; configure whose block lies in
// a folder that cannot take a file loses nothing.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "ReadInputs.h"
#include "host/PnmHeader.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/SanitizedHeap.h"
#include "host/TestClip.h"
#include "support/OtherUser.h"
#include "tests/support/TestRoot.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing_support::otherUserCannotReach;
using testing_support::otherUserCanReach;

class FileOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = freshTestFolder("FileOptions");
        fs::create_directories(folder_ / "out");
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

    ToolRun run(const std::string& arguments, const std::string& environment = "",
                const std::string& launcher = "timeout 60") {
        return runHostTool(arguments, folder_, folder_ / "home",
                           "QT_QPA_PLATFORM=offscreen " + environment, launcher);
    }

    fs::path folder_;
};

// A socket at a short name, as sockaddr_un needs, for as long as it lives:
// a link to it stands at a longer name.
class ListeningSocket {
public:
    ListeningSocket() : path_(testing_support::socketPath("socket-" + std::to_string(getpid()))) {
        fs::remove(path_);
        descriptor_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        bound_ = bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~ListeningSocket() {
        close(descriptor_);
        fs::remove(path_);
    }
    const fs::path& path() const { return path_; }
    bool bound() const { return bound_; }

private:
    fs::path path_;
    int descriptor_ = -1;
    bool bound_ = false;
};

// Every name a command reads (every command x option x role, frames first
// in the clip and later in it) x every kind of thing there that is not a
// regular file: refused at once, within the time bound, naming the file and
// its kind, whatever the role; nothing waits on a FIFO, and the clip's
// listing names a frame as its readers do. A missing file is named so
// too (a missing frame is the gap rule's).
TEST_F(FileOptionsTest, EveryNamedInputRefusesWhatIsNotARegularFile) {
    const ListeningSocket listening;
    ASSERT_TRUE(listening.bound()) << std::strerror(errno);
    struct Kind {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    const Kind kinds[] = {
        {"folder", [](const std::string& path) { fs::create_directory(path); }, "it is a folder"},
        {"FIFO no one writes", [](const std::string& path) { mkfifo(path.c_str(), 0600); },
         "it is a FIFO, not a regular file"},
        {"socket", [&](const std::string& path) { fs::create_symlink(listening.path(), path); },
         "it is a socket, not a regular file"},
        {"character device", [](const std::string& path) { fs::create_symlink("/dev/null", path); },
         "it is a character device, not a regular file"},
        {"dangling link", [](const std::string& path) { fs::create_symlink("nowhere", path); },
         "it is a link to nowhere, which does not exist"},
        {"missing", [](const std::string&) {}, "No such file or directory"},
    };
    const GoodInputs good(folder_ / "good");
    std::vector<std::string> rows;
    std::vector<InputRun> runs;
    std::vector<std::string> expected;
    for (const ReadInput& input : everyReadInput()) {
        for (const Kind& kind : kinds) {
            if (input.frames() && std::strcmp(kind.name, "missing") == 0) continue;
            rows.push_back(input.name() + " x " + kind.name);
            runs.push_back(
                inputRun(input, good, folder_ / ("row" + std::to_string(runs.size())), kind.make));
            runs.back().invocation.launcher = "timeout 20";
            expected.push_back(input.tool + ": " + input.refusal() + runs.back().named + ": " +
                               kind.reason);
        }
    }
    std::vector<ToolInvocation> invocations;
    for (const InputRun& run : runs) invocations.push_back(run.invocation);
    const std::vector<ToolRun> results = runToolsAtOnce(invocations);
    for (size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(rows[row]);
        EXPECT_EQ(results[row].exitCode, 1) << results[row].err;
        EXPECT_TRUE(hasLine(results[row].err, expected[row])) << results[row].err;
    }
    // A plug-in named without a folder is the dynamic linker's to find.
    const fs::path library = hostToolPath().parent_path().parent_path() / "plugin" / "liblumora.so";
    const ToolRun found = run("registration --plugin " + library.filename().string(),
                              "LD_LIBRARY_PATH=" + shellQuoted(library.parent_path()));
    EXPECT_EQ(found.exitCode, 0) << found.err;
}

// Garbage at every name a command reads (every command x option x role): a
// header word of a gigabyte (after a PPM's and after a PAM's magic number),
// a header that claims a frame of 1.5 GB on a body of a few bytes, a link to
// /dev/zero, and a gigabyte of nothing (a sparse file). Each is refused
// naming the file and, for a frame, the true reason, in memory that grows
// with neither the file nor the frame the header claims: under a data limit
// below that frame, and with a peak far below the files' gigabyte.
TEST_F(FileOptionsTest, EveryReaderRefusesGarbageInBoundedMemory) {
    ASSERT_TRUE(fs::is_character_file("/dev/zero")) << "/dev/zero is not the zero device here";
    const fs::path garbage = folder_ / "garbage";
    fs::create_directories(garbage);
    const auto gigabyteFile = [&](const char* name, const std::string& start) {
        std::ofstream(garbage / name, std::ios::binary) << start;
        fs::resize_file(garbage / name, uintmax_t(1) << 30);
        return garbage / name;
    };
    const std::string word(4096, 'x');
    const std::string wordFault = ": unsupported or damaged header: a word of more than " +
                                  std::to_string(kLongestPnmWord) + " characters";
    const fs::path huge = garbage / "huge.ppm";
    std::ofstream(huge, std::ios::binary) << "P6\n16000 16000\n65535\n" << std::string(64, 'x');
    struct Kind {
        const char* name;
        fs::path file;           // linked at the row's name; empty: a link to /dev/zero
        std::string frameFault;  // the line of a frame's refusal, FILE for its name
    };
    const Kind kinds[] = {
        {"a header word of 1 GB after P6", gigabyteFile("word.ppm", "P6\n" + word),
         "FILE" + wordFault},
        {"a header word of 1 GB after P7", gigabyteFile("word.pam", "P7\nTUPLTYPE " + word),
         "FILE" + wordFault},
        {"a frame of 1.5 GB claimed on 64 bytes", huge, "FILE: truncated pixel data"},
        {"a link to /dev/zero",
         {},
         "cannot open FILE: it is a character device, not a regular file"},
        {"a sparse file of 1 GB", gigabyteFile("sparse.bin", ""), "FILE: not a PPM or PAM file"},
    };
#if LUMORA_SANITIZED_HEAP || LUMORA_THREAD_SANITIZER
    // The sanitizer's shadow memory fits neither a data limit nor the bound.
    const std::string limit;
    const bool measured = false;
#else
    const std::string limit = "ulimit -d 1000000;";
    const bool measured = true;
#endif
    // The tool's own need, with the few small frames of the good clip.
    constexpr long kBoundKiB = 96 * 1024;
    const GoodInputs good(folder_ / "good");
    std::vector<std::string> rows;
    std::vector<InputRun> runs;
    std::vector<std::string> expected;
    for (const ReadInput& input : everyReadInput()) {
        for (const Kind& kind : kinds) {
            rows.push_back(input.name() + " x " + kind.name);
            runs.push_back(inputRun(input, good, folder_ / ("row" + std::to_string(runs.size())),
                                    [&](const std::string& path) {
                                        if (kind.file.empty())
                                            fs::create_symlink("/dev/zero", path);
                                        else
                                            fs::create_hard_link(kind.file, path);
                                    }));
            runs.back().invocation.launcher = limit + " timeout 20";
            runs.back().invocation.measurePeak = measured;
            std::string line = kind.file.empty() ? input.refusal() +
                                                       "FILE: it is a character device, not a "
                                                       "regular file"
                               : input.frames() ? kind.frameFault
                                                : "*FILE*";
            line.replace(line.find("FILE"), 4, runs.back().named);
            expected.push_back(input.tool + ": " + line);
        }
    }
    std::vector<ToolInvocation> invocations;
    for (const InputRun& run : runs) invocations.push_back(run.invocation);
    const std::vector<ToolRun> results = runToolsAtOnce(invocations);
    for (size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(rows[row]);
        const ToolRun& result = results[row];
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_TRUE(hasLine(result.err, expected[row])) << result.err;
        EXPECT_EQ(result.err.find("out of memory"), std::string::npos) << result.err;
        if (measured) {
            EXPECT_GT(result.peakKiB, 0);
            EXPECT_LT(result.peakKiB, kBoundKiB);
        }
    }
}

// An output given a folder says so, for each option that names one file.
TEST_F(FileOptionsTest, AFolderGivenAsAnOutputFileIsRefusedAsAFolder) {
    const fs::path out = folder_ / "out";
    const std::string input = " --input " + shellQuoted(clip());
    const std::string commands[] = {
        "make-profile" + input + " --output " + shellQuoted(out),
        "render" + input + " --output " + shellQuoted(out / "f_%04d.ppm") + " --private-data " +
            shellQuoted(block()) + " --save-private-data " + shellQuoted(out),
        "configure" + input + " --private-data " + shellQuoted(block()) + " --save-private-data " +
            shellQuoted(out),
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const ToolRun result = run(command);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(
            result.err.find("lumora-host: cannot write " + out.string() + ": it is a folder\n"),
            std::string::npos)
            << result.err;
    }
}

// Every frames option of every command x every way it cannot name frames:
// refused with the whole line, before anything is read or written.
TEST_F(FileOptionsTest, AFramesOptionThatNamesNoFramesIsRefused) {
    const std::string out = shellQuoted(folder_ / "out" / "f_%04d.ppm");
    const std::string withBlock = " --private-data " + shellQuoted(block());
    struct Option {
        std::string words;  // F stands for the option and its value
        const char* option;
    };
    const Option options[] = {
        {"render F --output " + out + withBlock, "--input"},
        {"render --input " + shellQuoted(clip()) + " F" + withBlock, "--output"},
        {"make-profile F --output " + shellQuoted(folder_ / "out" / "p.dnp"), "--input"},
        {"configure F" + withBlock, "--input"},
    };
    struct Way {
        const char* name;
        const char* value;    // null: the option not given
        std::string refusal;  // after the option's name
    };
    const Way ways[] = {
        {"not given", nullptr, ""},
        {"a stream without its size", "-", ""},
        {"no conversion", "frames.ppm", " wants a pattern with one %d conversion or '-'"},
        {"two conversions", "f_%d_%d.ppm", " wants a pattern with one %d conversion or '-'"},
        {"a conversion of text", "f_%s.ppm", " wants a pattern with one %d conversion or '-'"},
        {"a conversion cut short", "f_%", " wants a pattern with one %d conversion or '-'"},
        {"a width cut short", "f_%04", " wants a pattern with one %d conversion or '-'"},
    };
    for (const Option& option : options) {
        for (const Way& way : ways) {
            SCOPED_TRACE(option.words.substr(0, option.words.find(' ')) + " " + option.option +
                         ": " + way.name);
            std::string words = option.words;
            words.replace(words.find(" F"), 2,
                          way.value == nullptr
                              ? std::string()
                              : " " + std::string(option.option) + " " + shellQuoted(way.value));
            const std::string refusal =
                way.value == nullptr ? "no " + std::string(option.option) + " given"
                : *way.value == '-'  ? "a raw stream needs --raw WIDTHxHEIGHT"
                                     : option.option + way.refusal;
            const ToolRun result = run(words);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_TRUE(hasLine(result.err, "lumora-host: " + refusal)) << result.err;
            EXPECT_TRUE(fs::is_empty(folder_ / "out"));
        }
    }
}

// A pattern's names are judged at the frame numbers the run uses: those
// of the frames read (the clip's, from --first to its last frame) and of
// the frames written (as many as the clip has, or --frames). Every pattern
// option of every command x a file name and a whole path x %04d and %d x a
// pattern whose name at the last number used is as long as the system
// takes (accepted, its frames read or written under that name) or one byte
// longer (refused before anything is read or written, in the writer's
// words). An input one byte longer cannot be a file: its first frame is.
TEST_F(FileOptionsTest, APatternIsJudgedForLengthAtTheFrameNumbersTheRunUses) {
    constexpr int32_t kFrames = 11;  // %d reaches two digits
    const fs::path clip11 = folder_ / "eleven";
    fs::create_directories(clip11);
    for (int32_t n = 0; n < kFrames; ++n) {
        RgbFrame frame;
        renderCleanFrame(320, 192, n, 255, frame);
        addSignalDependentNoise(frame, 3, n);
        ASSERT_TRUE(writePnmFile(numberedPath((clip11 / "e_%04d.ppm").string(), n), frame));
    }
    const std::string eleven = shellQuoted(clip11 / "e_%04d.ppm");
    // A pattern whose name at `number` is `bytes` long: a file name, or a
    // whole path whose last name is short.
    const auto pattern = [&](const fs::path& folder, bool wholePath, const char* field,
                             int32_t number, size_t bytes) {
        const std::string tail = std::string(field) + ".ppm";
        const size_t numbered = numberedPath(tail, number).size();
        std::string path = folder.string() + "/";
        if (wholePath) {
            while (path.size() + 64 + 40 < bytes) path += std::string(63, 'd') + "/";
            path += std::string(bytes - path.size() - numbered, 'p');
        } else {
            path += std::string(bytes - numbered, 'n');
        }
        return path + tail;
    };
    struct Option {
        bool testClip;
        bool reads;         // the pattern names frames read, else written
        std::string words;  // P for the pattern
        const char* named;
        std::string environment = "QT_QPA_PLATFORM=offscreen";
        // What an accepted run says: "" for success.
        std::string accepted = "";
    };
    const std::string withBlock = " --private-data " + shellQuoted(block());
    const std::string out = shellQuoted(folder_ / "out" / "f_%04d.ppm");
    const std::string other = shellQuoted(folder_ / "out" / "g_%04d.ppm");
    const Option options[] = {
        {false, true, "render --input P --output " + out + withBlock, "--input "},
        {false, false, "render --input " + eleven + " --output P" + withBlock, "--output "},
        {false, true, "make-profile --input P --output " + shellQuoted(folder_ / "out" / "p.dnp"),
         "--input "},
        // Accepted, it goes on to look for a display.
        {false, true, "configure --input P" + withBlock, "--input ",
         "-u XDG_SESSION_TYPE -u WAYLAND_DISPLAY QT_QPA_PLATFORM= DISPLAY=",
         "lumora-host: configure needs a display: set DISPLAY, or QT_QPA_PLATFORM=offscreen\n"
         "  Qt tries xcb (QT_QPA_PLATFORM=, XDG_SESSION_TYPE unset); DISPLAY=, WAYLAND_DISPLAY "
         "unset\n  xcb: DISPLAY is empty\n"},
        {true, false, "generate --width 8 --height 8 --frames 11 --clean P --noisy " + other, ""},
        {true, false, "generate --width 8 --height 8 --frames 11 --clean " + other + " --noisy P",
         ""},
        {true, true, "psnr --reference P --test " + eleven, ""},
        {true, true, "psnr --reference " + eleven + " --test P", ""},
    };
    struct Limit {
        const char* name;
        bool wholePath;
        size_t most;  // the longest the system takes
        const char* fault;
    };
    const Limit limits[] = {
        {"file name", false, NAME_MAX, "its names would be longer than a file name can be"},
        {"path", true, PATH_MAX - 1, "its names would be longer than a path can be"},
    };
    for (const Limit& limit : limits) {
        for (const char* field : {"%04d", "%d"}) {
            for (const bool past : {false, true}) {
                for (const Option& option : options) {
                    const fs::path folder = folder_ / "long";
                    fs::remove_all(folder);
                    fs::create_directories(folder);
                    for (const fs::path& written : fs::directory_iterator(folder_ / "out"))
                        fs::remove_all(written);
                    // An input one byte too long at its first frame, else at
                    // the last number used.
                    const int32_t number = option.reads && past ? 0 : kFrames - 1;
                    const std::string given = pattern(folder, limit.wholePath, field, number,
                                                      limit.most + (past ? 1 : 0));
                    fs::create_directories(fs::path(given).parent_path());
                    if (option.reads && !past) {
                        for (int32_t n = 0; n < kFrames; ++n)
                            fs::copy_file(numberedPath((clip11 / "e_%04d.ppm").string(), n),
                                          numberedPath(given, n));
                    }
                    std::string words = option.words;
                    words.replace(words.find(" P"), 2, " " + shellQuoted(given));
                    SCOPED_TRACE(std::string(limit.name) + ", " + field +
                                 (past ? ", one byte past: " : ", at the limit: ") +
                                 words.substr(0, words.find(' ')) + " " + option.named);
                    const std::string tool = option.testClip ? "lumora-testclip" : "lumora-host";
                    const ToolRun result =
                        runTool(option.testClip ? testClipToolPath() : hostToolPath(), words,
                                folder_, folder_ / "home", option.environment, "timeout 60");
                    if (past) {
                        EXPECT_EQ(result.exitCode, 1);
                        EXPECT_TRUE(hasLine(
                            result.err, tool + ": " + option.named + given + ": " + limit.fault))
                            << result.err;
                        EXPECT_TRUE(fs::is_empty(folder_ / "out"));
                        EXPECT_TRUE(option.reads || fs::is_empty(fs::path(given).parent_path()));
                        continue;
                    }
                    EXPECT_EQ(result.err, option.accepted);
                    EXPECT_EQ(result.exitCode, option.accepted.empty() ? 0 : 1);
                    EXPECT_TRUE(option.reads || fs::exists(numberedPath(given, kFrames - 1)));
                }
            }
        }
    }
}

// The block in a folder the user may not create a file in, the block itself
// writable by the user or not: the write-back target is judged only when it
// is to be written, so the window opens and Cancel writes nothing; OK fails
// saying why, and the block stays as it was.
TEST_F(FileOptionsTest, ConfigureWithABlockInAFolderThatCannotTakeAFileLosesNothing) {
    if (!otherUserCanReach(hostToolPath().string())) {
        GTEST_SKIP() << otherUserCannotReach(hostToolPath().string());
    }
    const fs::path locked = folder_ / "locked";
    fs::create_directories(locked);
    const fs::path lockedBlock = locked / "private.bin";
    fs::create_directories(folder_ / "home");
    fs::permissions(folder_ / "home", fs::perms::all);
    const std::string asOtherUser = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    const fs::perms readOnly =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (fs::perms mode : {fs::perms::all, readOnly}) {
        fs::remove(lockedBlock);
        fs::copy_file(block(), lockedBlock);
        fs::permissions(lockedBlock, mode);
        const std::string before = fileText(lockedBlock);
        for (const char* action : {"cancel", "apply"}) {
            SCOPED_TRACE(std::string(action) + (mode == readOnly ? ", read-only" : ", writable"));
            const ToolRun result =
                run("configure --input " + shellQuoted(clip()) + " --private-data " +
                        shellQuoted(lockedBlock),
                    std::string("LUMORA_HOST_WINDOW_ACTION=") + action, asOtherUser);
            if (std::strcmp(action, "cancel") == 0) {
                EXPECT_EQ(result.exitCode, 0) << result.err;
                EXPECT_NE(result.out.find("PrivateData unchanged\n"), std::string::npos)
                    << result.out;
            } else {
                EXPECT_EQ(result.exitCode, 1) << result.err;
                EXPECT_NE(result.err.find("lumora-host: cannot write " + lockedBlock.string() +
                                          ": Permission denied\n"),
                          std::string::npos)
                    << result.err;
            }
            EXPECT_EQ(fileText(lockedBlock), before);
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(locked)) left.push_back(entry.path());
            EXPECT_EQ(left, std::vector<std::string>{lockedBlock.string()});
        }
    }
}

// The gap rule through every command that reads a frame pattern, over
// every spelling of the number (%0Nd, %Nd, %d) x every width of 1 to 10
// digits, numbered from where the numbers grow into that width and from
// the largest --first: three frames, the fourth missing, and one more at the
// largest number of that width. The test-clip tool numbers its clips from
// 0. Each run is refused naming the missing frame, before anything is
// written.
TEST_F(FileOptionsTest, EveryCommandThatReadsAPatternRefusesAGapAtAnyWidth) {
    const fs::path testClip = hostToolPath().parent_path() / "lumora-testclip";
    struct Command {
        const char* name;
        std::string tool;
        std::string words;  // PATTERN and FIRST stand for the clip
    };
    const fs::path out = folder_ / "out";
    const Command commands[] = {
        {"render", "lumora-host",
         "render --input PATTERN --first FIRST --output " + shellQuoted(out / "f_%d.ppm") +
             " --private-data " + shellQuoted(block())},
        {"make-profile", "lumora-host",
         "make-profile --input PATTERN --first FIRST --output " + shellQuoted(out / "p.dnp")},
        {"configure", "lumora-host",
         "configure --input PATTERN --first FIRST --private-data " + shellQuoted(block())},
        {"psnr", "lumora-testclip", "psnr --reference PATTERN --test PATTERN"},
    };
    const auto replaced = [](std::string words, const std::string& pattern, int32_t first) {
        words.replace(words.find("PATTERN"), 7, shellQuoted(pattern));
        if (words.find("PATTERN") != std::string::npos) {
            words.replace(words.find("PATTERN"), 7, shellQuoted(pattern));
        }
        if (words.find("FIRST") != std::string::npos) {
            words.replace(words.find("FIRST"), 5, std::to_string(first));
        }
        return words;
    };
    for (const char* spelling : {"%0", "%", "%d"}) {
        for (int width = 1; width <= 10; ++width) {
            int64_t largest = 1;
            for (int i = 0; i < width; ++i) largest *= 10;
            largest = std::min<int64_t>(largest - 1, INT32_MAX);
            const std::string conversion =
                std::string(spelling) + (spelling[1] == 'd' ? "" : std::to_string(width) + "d");
            const std::vector<int32_t> firsts =
                width == 10 ? std::vector<int32_t>{int32_t(largest / 10 - 1), 1000000000}
                            : std::vector<int32_t>{int32_t(std::max<int64_t>(0, largest / 10 - 1))};
            for (int32_t first : firsts) {
                for (const Command& command : commands) {
                    const bool fromZero = command.tool == "lumora-testclip";
                    const int32_t from = fromZero ? 0 : first;
                    if (fromZero && first == 1000000000) continue;
                    const fs::path clipFolder = folder_ / "gap";
                    fs::remove_all(clipFolder);
                    fs::remove_all(out);
                    fs::create_directories(out);
                    const std::string pattern =
                        (clipFolder / ("n_" + conversion + ".ppm")).string();
                    SCOPED_TRACE(std::string(command.name) + " " + pattern + " from " +
                                 std::to_string(from));
                    for (int64_t n :
                         {int64_t(from), int64_t(from) + 1, int64_t(from) + 2, largest}) {
                        RgbFrame frame;
                        renderCleanFrame(16, 16, int32_t(n), 255, frame);
                        fs::create_directories(clipFolder);
                        ASSERT_TRUE(writePnmFile(numberedPath(pattern, int32_t(n)), frame));
                    }
                    const std::string words = replaced(command.words, pattern, from);
                    const ToolRun result =
                        command.tool == "lumora-host"
                            ? run(words, "LUMORA_HOST_WINDOW_ACTION=cancel")
                            : runTool(testClip, words, folder_, folder_ / "home", "", "timeout 60");
                    EXPECT_EQ(result.exitCode, 1) << result.err;
                    EXPECT_NE(result.err.find(command.tool + ": missing frame file " +
                                              numberedPath(pattern, from + 3) + "\n"),
                              std::string::npos)
                        << result.err;
                    EXPECT_TRUE(fs::is_empty(out));
                }
            }
        }
    }
    // A frame past a whole clip of files, given to each command that takes
    // one.
    for (const std::string command : {"make-profile", "configure"}) {
        SCOPED_TRACE(command + " past the clip");
        const std::string writes = command == "make-profile"
                                       ? " --output " + shellQuoted(out / "p.dnp")
                                       : " --private-data " + shellQuoted(block());
        const ToolRun result =
            run(command + " --input " + shellQuoted(clip()) + " --frame 2" + writes,
                "LUMORA_HOST_WINDOW_ACTION=cancel");
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find("lumora-host: the clip has no frame 2\n"), std::string::npos)
            << result.err;
        EXPECT_TRUE(fs::is_empty(out));
    }
}

// configure --save-private-data writes the block only when the window
// closes with it changed: Cancel leaves an existing file untouched.
TEST_F(FileOptionsTest, ConfigureSavesItsBlockOnlyOnOk) {
    const fs::path saved = folder_ / "saved.bin";
    writeBlockFile(saved.string(), std::vector<uint8_t>(kPrivateDataBytes, 7));
    const std::string before = fileText(saved);
    const auto modified = fs::last_write_time(saved);
    const std::string arguments = "configure --input " + shellQuoted(clip()) + " --private-data " +
                                  shellQuoted(block()) + " --save-private-data " +
                                  shellQuoted(saved);
    const ToolRun cancelled = run(arguments, "LUMORA_HOST_WINDOW_ACTION=cancel");
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.err;
    EXPECT_NE(cancelled.out.find("PrivateData unchanged\n"), std::string::npos) << cancelled.out;
    EXPECT_EQ(fileText(saved), before);
    EXPECT_EQ(fs::last_write_time(saved), modified);
    const ToolRun applied = run(arguments, "LUMORA_HOST_WINDOW_ACTION=apply");
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_NE(applied.out.find("PrivateData written to " + saved.string()), std::string::npos)
        << applied.out;
    EXPECT_NE(fileText(saved), before);
}

// A render that cannot create the threads it reads and writes frames on
// says so and what it was doing, as another user allowed one process.
TEST_F(FileOptionsTest, ARenderThatCannotCreateAThreadSaysSo) {
#if LUMORA_SANITIZED_HEAP || LUMORA_THREAD_SANITIZER
    GTEST_SKIP() << "a sanitizer's own threads need more than one process";
#endif
    if (!otherUserCanReach(hostToolPath().string())) {
        GTEST_SKIP() << otherUserCannotReach(hostToolPath().string());
    }
    fs::create_directories(folder_ / "home");
    fs::permissions(folder_ / "home", fs::perms::all);
    fs::permissions(folder_ / "out", fs::perms::all);
    const ToolRun result = run(
        "render --input " + shellQuoted(clip()) + " --output " +
            shellQuoted(folder_ / "out" / "f_%04d.ppm") + " --private-data " + shellQuoted(block()),
        "", "setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc=1:1");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("lumora-host: cannot create a thread while starting the render: "
                              "Resource temporarily unavailable\n"),
              std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace lumora
