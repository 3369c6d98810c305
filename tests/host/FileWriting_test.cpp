// Every file `lumora-host` writes, through the real tool: an output is
// written whole or the old file stays, never over a file the command reads,
// never under a name cut short; set-up errors end the tool before any frame
// is read; a signal leaves no temporary file and no half frame.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "HeldWrites.h"
#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/TemporaryFileRegistry.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

class FileWritingTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = freshTestFolder("FileWriting");
        fs::create_directories(folder_ / "out");
    }

    std::string inputPattern() const { return (folder_ / "in_%04d.ppm").string(); }
    std::string outputPattern() const { return (folder_ / "out" / "f_%04d.ppm").string(); }

    // Large enough for make-profile to find a flat area.
    void writeClip(int32_t frames, int32_t width = 320, int32_t height = 192) {
        for (int32_t n = 0; n < frames; ++n) {
            RgbFrame frame;
            renderCleanFrame(width, height, n, 255, frame);
            addSignalDependentNoise(frame, 3, n);
            ASSERT_TRUE(writePnmFile(numberedPath(inputPattern(), n), frame));
        }
    }

    // Every file under the folder but the tool's captured output, with its
    // content.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> all;
        for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            if (name == "out.txt" || name == "err.txt" ||
                entry.path().string().find("/home") != std::string::npos) {
                continue;
            }
            if (fs::is_regular_file(entry.symlink_status()) ||
                fs::is_symlink(entry.symlink_status()))
                all[entry.path().string()] = fileText(entry.path());
        }
        return all;
    }

    fs::path folder_;
};

// What each kind of bad output does: the command ends with 1 and a message
// naming the file and why, and every file is as it was before the command.
TEST_F(FileWritingTest, ABadOutputChangesNoFileAndSaysWhy) {
    writeClip(3);
    const fs::path block = folder_ / "private.bin";
    ASSERT_TRUE(writeBlockFile(block.string(), profiledPrivateData()));
    const fs::path profile = folder_ / "good.dnp";
    NoiseProfile built;
    ASSERT_EQ(built.loadFromBuffer(profiledPrivateData().data() + 92, 10000, nullptr), 0);
    ASSERT_EQ(built.saveToFile(profile.c_str(), true), 0);
    const fs::path oldBlock = folder_ / "old.bin";
    std::ofstream(oldBlock) << "an older block";
    const std::string linkedPattern = (folder_ / "linked" / "f_%04d.ppm").string();
    fs::create_directories(folder_ / "linked");
    fs::create_symlink(numberedPath(inputPattern(), 1), numberedPath(linkedPattern, 1));
    RgbFrame oldFrame;
    renderCleanFrame(320, 192, 9, 255, oldFrame);
    const fs::path oldFrames = folder_ / "old";
    fs::create_directories(oldFrames);
    const std::string oldPattern = (oldFrames / "f_%04d.ppm").string();
    ASSERT_TRUE(writePnmFile(numberedPath(oldPattern, 0), oldFrame));
    const std::string silentStream = folder_ / "silent";
    ASSERT_EQ(mkfifo(silentStream.c_str(), 0600), 0);
    // Read and written: standard input never sends a frame nor ends.
    const std::string fromSilentStream = " --raw 320x192 --raw-format rgb24 0<>" + silentStream;
    const std::string longName = (folder_ / "out" / (std::string(300, 'n') + "_%04d.ppm")).string();
    const std::string render = "render --input " + shellQuoted(inputPattern()) + " ";
    const std::string withBlock = " --private-data " + shellQuoted(block);
    const std::string overwritten = ": refused, it would be overwritten while it is read";
    struct Case {
        const char* name;
        std::string arguments;
        std::string message;  // a whole line after the tool's name
        std::string launcher = {};
    };
    const Case cases[] = {
        {"output pattern is the input pattern",
         render + "--output " + shellQuoted(inputPattern()) + withBlock,
         "the output frame " + numberedPath(inputPattern(), 0) + " is the input frame " +
             numberedPath(inputPattern(), 0) + overwritten},
        {"output frame links to an input frame",
         render + "--output " + shellQuoted(linkedPattern) + withBlock,
         "the output frame " + numberedPath(linkedPattern, 1) + " is the input frame " +
             numberedPath(inputPattern(), 1) + overwritten},
        {"saved block is the profile",
         render + "--output " + shellQuoted(outputPattern()) + " --profile " +
             shellQuoted(profile) + " --save-private-data " + shellQuoted(profile),
         "the output block " + profile.string() + " is the profile " + profile.string() +
             overwritten},
        {"saved block is an output frame",
         render + "--output " + shellQuoted(oldPattern) + withBlock + " --save-private-data " +
             shellQuoted(numberedPath(oldPattern, 2)),
         "the output frame " + numberedPath(oldPattern, 2) + " is the output block " +
             numberedPath(oldPattern, 2) + ": refused, one output would overwrite the other"},
        {"profile made onto an input frame",
         "make-profile --input " + shellQuoted(inputPattern()) + " --output " +
             shellQuoted(numberedPath(inputPattern(), 0)),
         "the output profile " + numberedPath(inputPattern(), 0) + " is the input frame " +
             numberedPath(inputPattern(), 0) + overwritten},
        {"window's block saved onto an input frame",
         "configure --input " + shellQuoted(inputPattern()) + withBlock + " --save-private-data " +
             shellQuoted(numberedPath(inputPattern(), 2)),
         "the output block " + numberedPath(inputPattern(), 2) + " is the input frame " +
             numberedPath(inputPattern(), 2) + overwritten},
        {"frame names longer than a file name",
         render + "--output " + shellQuoted(longName) + withBlock,
         "--output " + longName + ": its names would be longer than a file name can be"},
        {"saved block under a file-size limit",
         render + "--output " + shellQuoted(outputPattern()) + withBlock + " --save-private-data " +
             shellQuoted(oldBlock),
         "cannot write " + oldBlock.string() + ": File too large", "ulimit -f 8;"},
        {"profile made under a file-size limit",
         "make-profile --input " + shellQuoted(inputPattern()) + " --output " +
             shellQuoted(profile),
         "cannot write " + profile.string() + ": File too large", "ulimit -f 8;"},
        {"old frame under a file-size limit",
         render + "--output " + shellQuoted(oldPattern) + withBlock,
         "cannot write frame 0 to " + numberedPath(oldPattern, 0) + ": File too large",
         "ulimit -f 8;"},
        {"missing profile, input a silent stream",
         "render --input - --output " + shellQuoted(outputPattern()) + " --profile " +
             shellQuoted(folder_ / "missing.dnp") + fromSilentStream,
         "cannot load the profile " + (folder_ / "missing.dnp").string() +
             ": No such file or directory",
         "timeout 120"},
        {"no frame before 0, input a silent stream",
         "make-profile --input - --frame -1 --output " + shellQuoted(folder_ / "p.dnp") +
             fromSilentStream,
         "--frame wants a whole number from 0 to 1000000000: -1", "timeout 120"},
        {"window with a missing profile, input a silent stream",
         "configure --input - --profile " + shellQuoted(folder_ / "missing.dnp") + fromSilentStream,
         "cannot load the profile " + (folder_ / "missing.dnp").string() +
             ": No such file or directory",
         "timeout 120"},
        {"saved block under a file-size limit, input a silent stream",
         "render --input - --output " + shellQuoted(outputPattern()) + withBlock +
             " --save-private-data " + shellQuoted(oldBlock) + fromSilentStream,
         "cannot write " + oldBlock.string() + ": File too large", "ulimit -f 8; timeout 120"},
        {"a plug-in that is not a library, input a silent stream",
         "render --input - --output " + shellQuoted(outputPattern()) + withBlock + " --plugin " +
             shellQuoted(oldBlock) + fromSilentStream,
         "cannot load " + oldBlock.string() + ": *", "timeout 120"},
        {"profile into a missing folder, input a silent stream",
         "make-profile --input - --output " + shellQuoted(folder_ / "no" / "p.dnp") +
             fromSilentStream,
         "cannot write " + (folder_ / "no" / "p.dnp").string() + ": No such file or directory",
         "timeout 120"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, std::string> before = files();
        const ToolRun result = runHostTool(c.arguments, folder_, folder_ / "home",
                                           "QT_QPA_PLATFORM=offscreen", c.launcher);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(hasLine(result.err, "lumora-host: " + c.message)) << c.message << "\n"
                                                                      << result.err;
        EXPECT_EQ(files(), before) << "a file changed, or a temporary file is left";
    }
}

// Every writer of the tools, its output named as long as a path can be:
// written whole (the writer's temporary name makes no path longer), with no
// temporary file left; one byte longer, or with a name one byte longer than
// a file name can be, refused before anything is made or any frame read
// (nothing printed), saying why.
TEST_F(FileWritingTest, AnOutputNamedAsLongAsAPathCanBeIsWrittenByEveryWriter) {
    writeClip(2);
    const fs::path block = folder_ / "private.bin";
    ASSERT_TRUE(writeBlockFile(block.string(), profiledPrivateData()));
    // Folders as deep as leaves room for a name of 50 to 100 bytes.
    std::string deep = (folder_ / "out").string();
    for (size_t room; (room = PATH_MAX - 2 - deep.size()) > 100;) {
        deep += "/" + std::string(std::min<size_t>(NAME_MAX, room - 51), 'd');
    }
    fs::create_directories(deep);
    const size_t room = PATH_MAX - 2 - deep.size();
    // Every frame name of the pattern is as long as the longest path.
    const std::string pattern = deep + "/" + std::string(room - 15, 'f') + "_%010d.ppm";
    const std::string longest = deep + "/" + std::string(room, 'p');
    ASSERT_EQ(numberedPath(pattern, 0).size(), size_t(PATH_MAX - 1));
    ASSERT_EQ(longest.size(), size_t(PATH_MAX - 1));
    // The names each writer is given: one file (SINGLE) or a frame pattern
    // (FRAMES), in the folder they would be written to.
    struct Names {
        const char* name;
        std::string single;
        std::string frames;
        std::string folder;
        const char* fault;  // null: written
    };
    std::string longer = pattern;
    longer.replace(longer.find("_%010d"), 6, "f_%010d");
    const std::string shallow = (folder_ / "out").string();
    const Names namings[] = {
        {"as long as a path can be", longest, pattern, deep, nullptr},
        {"one byte longer than a path can be", longest + "p", longer, deep,
         "longer than a path can be"},
        {"a name one byte longer than a file name can be",
         shallow + "/" + std::string(NAME_MAX + 1, 'p'),
         shallow + "/" + std::string(NAME_MAX - 14, 'f') + "_%010d.ppm", shallow,
         "longer than a file name can be"},
    };
    const std::string render = "render --input " + shellQuoted(inputPattern()) +
                               " --private-data " + shellQuoted(block) + " --output ";
    struct Case {
        const char* name;
        bool testClip;
        std::string arguments;
        bool frames;  // the writer is given FRAMES, else SINGLE
    };
    const Case cases[] = {
        {"render --output", false, render + "FRAMES", true},
        {"render --save-private-data", false,
         render + shellQuoted(outputPattern()) + " --save-private-data SINGLE", false},
        {"make-profile --output", false,
         "make-profile --input " + shellQuoted(inputPattern()) + " --output SINGLE", false},
        {"lumora-testclip generate", true,
         "generate --frames 2 --width 64 --height 64 --clean FRAMES --noisy " +
             shellQuoted(outputPattern()),
         true},
    };
    // The files in a folder, its folders left out.
    const auto filesIn = [](const std::string& folder) {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (!entry.is_directory()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        return files;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Names& names : namings) {
            SCOPED_TRACE(names.name);
            const std::string given = c.frames ? names.frames : names.single;
            std::string arguments = c.arguments;
            arguments.replace(arguments.find(c.frames ? "FRAMES" : "SINGLE"), 6,
                              shellQuoted(given));
            const ToolRun result = runTool(c.testClip ? testClipToolPath() : hostToolPath(),
                                           arguments, folder_, folder_ / "home", "", "timeout 60");
            EXPECT_EQ(result.exitCode, names.fault ? 1 : 0) << result.err;
            const std::vector<std::string> written =
                c.frames ? std::vector<std::string>{numberedPath(given, 0), numberedPath(given, 1)}
                         : std::vector<std::string>{given};
            EXPECT_EQ(filesIn(names.folder), names.fault ? std::vector<std::string>{} : written)
                << "a temporary file is left, or a file is missing";
            if (names.fault) {
                const std::string fault = c.frames ? given + ": its names would be "
                                                   : "cannot write " + given + ": its name is ";
                EXPECT_NE(result.err.find(fault + names.fault), std::string::npos)
                    << result.err.substr(0, 200);
                EXPECT_EQ(result.out, "") << "a frame was read first";
            }
            for (const std::string& file : filesIn(names.folder)) fs::remove(file);
            for (const std::string& file : filesIn(shallow)) fs::remove(file);
        }
    }
}

// How a render held mid-frame is ended.
struct Ending {
    std::string name;
    int signalNumber;   // sent, or raised by the kernel
    bool throughAPipe;  // the held write goes into a closed pipe
};

class HeldRenderTest : public FileWritingTest {
protected:
    void SetUp() override {
        FileWritingTest::SetUp();
        writeClip(4);
        ASSERT_TRUE(writeBlockFile(block().string(), profiledPrivateData()));
        // Old frames, each of which must stay whole or be replaced whole.
        renderCleanFrame(320, 192, 9, 255, oldFrame_);
        for (int32_t n = 0; n < 4; ++n) {
            ASSERT_TRUE(writePnmFile(numberedPath(outputPattern(), n), oldFrame_));
        }
    }

    fs::path block() const { return folder_ / "private.bin"; }

    // Renders the clip over the old frames with every write going through
    // the test, holds the first write into a part-written frame and ends the
    // tool there; the tool's wait status.
    int renderEndedMidFrame(const Ending& ending) {
        // Sanitizers leave the fault signals to the tool, and no core file
        // is written.
        const std::string command =
            "ulimit -c 0; exec env ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:"
            "handle_sigfpe=0:handle_abort=0:handle_sigill=0 HOME=" +
            shellQuoted(folder_ / "home") + " " + renderCommand();
        int channel[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return -1;
        const pid_t tool = fork();
        if (tool < 0) return -1;
        if (tool == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
                signal(signalNumber, SIG_DFL);
            }
            HeldWrites::install(channel[1]);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(channel[1]);
        const int listener = HeldWrites::receive(channel[0]);
        close(channel[0]);
        seccomp_notif held{};
        held_ = listener >= 0 && HeldWrites::holdFirstWriteIntoAPartFrame(listener, &held);
        if (held_ && ending.throughAPipe) {
            HeldWrites::continueIntoAClosedPipe(listener, held);
        } else if (held_) {
            kill(tool, ending.signalNumber);
        }
        int status = 0;
        waitpid(tool, &status, 0);
        if (listener >= 0) close(listener);
        return status;
    }

    std::string renderCommand() const {
        return shellQuoted(hostToolPath()) + " render --input " + shellQuoted(inputPattern()) +
               " --output " + shellQuoted(outputPattern()) + " --private-data " +
               shellQuoted(block()) + " > " + shellQuoted(folder_ / "out.txt") + " 2> " +
               shellQuoted(folder_ / "err.txt");
    }

    // The names in the output folder that are no whole frame.
    std::vector<std::string> namesNotWholeFrames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) {
            RgbFrame frame;
            std::string error;
            if (!readPnmFile(entry.path().string(), frame, error)) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    bool held_ = false;
    RgbFrame oldFrame_;
};

// Runs `command` through the shell with each of `descriptors` on a pipe
// whose reader is gone and SIGPIPE as the caller set it (`sigpipe`); the
// wait status, -1 when the run could not be set up.
int runIntoAPipeWithoutReader(const std::string& command, std::initializer_list<int> descriptors,
                              void (*sigpipe)(int)) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    close(ends[0]);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGPIPE, sigpipe);
        for (int descriptor : descriptors) dup2(ends[1], descriptor);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    int status = -1;
    if (child > 0) waitpid(child, &status, 0);
    return status;
}

// Every signal whose default action ends a process, each sent while a frame
// is held part-written, and a write into a pipe whose reader is gone: the
// tool ends as the signal ends it, its temporary file is gone, and every
// frame is whole, old or new.
TEST_F(HeldRenderTest, ASignalMidFrameLeavesNoTemporaryFileAndNoHalfFrame) {
    std::vector<Ending> endings;
    for (int signalNumber : signalsThatEndTheProcess()) {
        endings.push_back({strsignal(signalNumber), signalNumber, false});
    }
    endings.push_back({"a write into a closed pipe", SIGPIPE, true});
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name + " (" + std::to_string(ending.signalNumber) + ")");
        const int status = renderEndedMidFrame(ending);
        ASSERT_TRUE(held_) << "the tool wrote no frame";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signalNumber) << status;
        EXPECT_EQ(namesNotWholeFrames(), std::vector<std::string>{});
    }
}

// The tool's standard error, or its standard output and error together (as
// in `lumora-host ... 2>&1 | head -1`), going into a pipe whose reader is
// gone: the first write into it ends the tool by SIGPIPE, through the
// clean-up, and every frame is whole.
TEST_F(HeldRenderTest, ABrokenPipeOnTheToolsOutputLeavesOnlyWholeFrames) {
    struct Case {
        const char* name;
        bool standardOutputToo;
        bool builtBlock;  // else the tool notes on standard error that frames pass through
        bool endsBySigpipe;
    };
    const Case cases[] = {
        {"standard error, a note first", false, false, true},
        {"standard error, nothing to say", false, true, false},
        {"both, a note first", true, false, true},
        {"both, the summary last", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string command =
            "exec env ASAN_OPTIONS=detect_leaks=0 HOME=" + shellQuoted(folder_ / "home") + " " +
            shellQuoted(hostToolPath()) + " render --input " + shellQuoted(inputPattern()) +
            " --output " + shellQuoted(outputPattern()) +
            (c.builtBlock ? " --private-data " + shellQuoted(block()) : "") +
            (c.standardOutputToo ? "" : " > " + shellQuoted(folder_ / "out.txt"));
        const int status = runIntoAPipeWithoutReader(command, {1, 2}, SIG_DFL);
        if (c.endsBySigpipe) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_EQ(namesNotWholeFrames(), std::vector<std::string>{});
    }
}

// A tool killed where it cannot clean up leaves its temporary file; the
// next run writing into that folder removes it once the tool is gone.
TEST_F(HeldRenderTest, ATemporaryFileOfAKilledRunIsRemovedByTheNextRun) {
    const int status = renderEndedMidFrame({"SIGKILL", SIGKILL, false});
    ASSERT_TRUE(held_) << "the tool wrote no frame";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(namesNotWholeFrames().size(), 1u) << "the killed run left no temporary file";
    const ToolRun second =
        runHostTool("render --input " + shellQuoted(inputPattern()) + " --output " +
                        shellQuoted(outputPattern()) + " --private-data " + shellQuoted(block()),
                    folder_, folder_ / "home");
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(namesNotWholeFrames(), std::vector<std::string>{});
}

// Every command of both tools x every way its standard output is lost (a
// full device; a pipe whose reader is gone, with SIGPIPE ignored as the
// caller set it): what it prints is lost, so it fails and says why, with
// the system's reason where the failed write is the last one; a command
// that prints nothing loses nothing.
TEST_F(FileWritingTest, LostStandardOutputFailsEveryCommand) {
    writeClip(2);
    const fs::path block = folder_ / "private.bin";
    ASSERT_TRUE(writeBlockFile(block.string(), profiledPrivateData()));
    const std::string testClip = shellQuoted(hostToolPath().parent_path() / "lumora-testclip");
    const std::string render = "render --input " + shellQuoted(inputPattern()) + " --output " +
                               shellQuoted(outputPattern()) + " --private-data " +
                               shellQuoted(block);
    struct Case {
        const char* name;
        std::string command;  // after `env ...`
        bool printsSomething;
        // Wrote part of its output before the end (a listing longer than
        // one buffer, lines flushed as they are measured): that write's
        // reason is gone by the end, only the stream's error mark is left.
        bool flushedBefore = false;
    };
    const Case cases[] = {
        {"registration", shellQuoted(hostToolPath()) + " registration", true, true},
        {"render", shellQuoted(hostToolPath()) + " " + render, true},
        {"make-profile",
         shellQuoted(hostToolPath()) + " make-profile --input " + shellQuoted(inputPattern()) +
             " --output " + shellQuoted(folder_ / "made.dnp"),
         true},
        {"configure",
         "env QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=apply " +
             shellQuoted(hostToolPath()) + " configure --input " + shellQuoted(inputPattern()) +
             " --private-data " + shellQuoted(block),
         true},
        {"benchmark",
         shellQuoted(hostToolPath()) + " benchmark --size 64x48 --radius 1 --threads 1", true,
         true},
        // The usage, with every option of every command, is longer than one buffer.
        {"help", shellQuoted(hostToolPath()) + " --help", true, true},
        {"testclip psnr",
         testClip + " psnr --reference " + shellQuoted(inputPattern()) + " --test " +
             shellQuoted(inputPattern()),
         true},
        {"testclip generate",
         testClip + " generate --clean " + shellQuoted(folder_ / "c_%02d.ppm") + " --noisy " +
             shellQuoted(folder_ / "n_%02d.ppm") + " --width 32 --height 16 --frames 1",
         false},
    };
    struct Loss {
        const char* name;
        bool brokenPipe;  // else /dev/full
        int reason;
    };
    const Loss losses[] = {{"a full device", false, ENOSPC},
                           {"a pipe whose reader is gone", true, EPIPE}};
    for (const Loss& loss : losses) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + loss.name);
            const std::string command =
                "exec env ASAN_OPTIONS=detect_leaks=0 HOME=" + shellQuoted(folder_ / "home") + " " +
                c.command + (loss.brokenPipe ? "" : " > /dev/full") + " 2> " +
                shellQuoted(folder_ / "err.txt");
            const int status = runIntoAPipeWithoutReader(command, {1}, SIG_IGN);
            const std::string err = fileText(folder_ / "err.txt");
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), c.printsSomething ? 1 : 0) << err;
            const std::string tool = c.command.find("lumora-testclip") == std::string::npos
                                         ? "lumora-host"
                                         : "lumora-testclip";
            const std::string reason =
                c.flushedBefore ? "the write failed" : std::strerror(loss.reason);
            const std::string lost = tool + ": cannot write the standard output: " + reason + "\n";
            EXPECT_EQ(err.find(lost) != std::string::npos, c.printsSomething) << err;
        }
    }
}

}  // namespace
}  // namespace lumora
