// Every file `lumora-host` writes, through the real tool: an output is
// written whole or the old file stays, never over a file the command reads,
// never under a name cut short; set-up errors end the tool before any frame
// is read; a signal leaves no temporary file and no half frame.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "engine/NoiseProfile.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

class FileWritingTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = hostTestTemp() / "FileWriting" /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder_);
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
    struct Case {
        const char* name;
        std::string arguments;
        std::string message;
        std::string launcher;
    };
    const Case cases[] = {
        {"output pattern is the input pattern",
         render + "--output " + shellQuoted(inputPattern()) + withBlock,
         "the output frame " + numberedPath(inputPattern(), 0) + " is the input frame " +
             numberedPath(inputPattern(), 0)},
        {"output frame links to an input frame",
         render + "--output " + shellQuoted(linkedPattern) + withBlock,
         "the output frame " + numberedPath(linkedPattern, 1) + " is the input frame " +
             numberedPath(inputPattern(), 1)},
        {"saved block is the profile",
         render + "--output " + shellQuoted(outputPattern()) + " --profile " +
             shellQuoted(profile) + " --save-private-data " + shellQuoted(profile),
         "the output block " + profile.string() + " is the profile " + profile.string()},
        {"saved block is an output frame",
         render + "--output " + shellQuoted(oldPattern) + withBlock + " --save-private-data " +
             shellQuoted(numberedPath(oldPattern, 2)),
         "the output block " + numberedPath(oldPattern, 2) + " is one of the output frames"},
        {"profile made onto an input frame",
         "make-profile --input " + shellQuoted(inputPattern()) + " --output " +
             shellQuoted(numberedPath(inputPattern(), 0)),
         "the output profile " + numberedPath(inputPattern(), 0) + " is the input frame"},
        {"window's block saved onto an input frame",
         "configure --input " + shellQuoted(inputPattern()) + withBlock + " --save-private-data " +
             shellQuoted(numberedPath(inputPattern(), 2)),
         "the output block " + numberedPath(inputPattern(), 2) + " is the input frame"},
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
         "the clip has no frame -1", "timeout 120"},
        {"window on no frame before 0, input a silent stream",
         "configure --input - --frame -1" + withBlock + fromSilentStream,
         "the clip has no frame -1", "timeout 120"},
        {"saved block under a file-size limit, input a silent stream",
         "render --input - --output " + shellQuoted(outputPattern()) + withBlock +
             " --save-private-data " + shellQuoted(oldBlock) + fromSilentStream,
         "cannot write " + oldBlock.string() + ": File too large", "ulimit -f 8; timeout 120"},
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
        EXPECT_NE(result.err.find("lumora-host: " + c.message), std::string::npos) << result.err;
        EXPECT_EQ(files(), before) << "a file changed, or a temporary file is left";
    }
}

// The tool is stopped the moment a frame's file is seen being written (its
// temporary file exists and has bytes), and only then sent the signal: the
// order is certain. What is left is whole frames and nothing else.
TEST_F(FileWritingTest, ASignalMidFrameLeavesNoTemporaryFileAndNoHalfFrame) {
    writeClip(6, 960, 540);
    const fs::path block = folder_ / "private.bin";
    ASSERT_TRUE(writeBlockFile(block.string(), profiledPrivateData()));
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
        fs::remove_all(folder_ / "out");
        fs::create_directories(folder_ / "out");
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, (folder_ / "out").c_str(), IN_MODIFY), 0);
        const std::string command =
            "exec env ASAN_OPTIONS=detect_leaks=0 HOME=" + shellQuoted(folder_ / "home") + " " +
            shellQuoted(hostToolPath()) + " render --input " + shellQuoted(inputPattern()) +
            " --output " + shellQuoted(outputPattern()) + " --private-data " + shellQuoted(block) +
            " > " + shellQuoted(folder_ / "out.txt") + " 2> " + shellQuoted(folder_ / "err.txt");
        const pid_t tool = fork();
        ASSERT_GE(tool, 0);
        if (tool == 0) {
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        bool caught = false;
        alignas(inotify_event) char events[4096];
        // The tool's end, too, wakes the wait: nothing is caught then.
        const int toolEnd = int(syscall(SYS_pidfd_open, tool, 0));
        pollfd waits[2] = {{watch, POLLIN, 0}, {toolEnd, POLLIN, 0}};
        while (!caught && poll(waits, toolEnd >= 0 ? 2 : 1, -1) > 0 && waits[1].revents == 0) {
            const ssize_t got = read(watch, events, sizeof events);
            if (got <= 0) break;
            for (char* at = events; at < events + got && !caught;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                at += sizeof(inotify_event) + event->len;
                const std::string name = event->len > 0 ? event->name : "";
                if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0) continue;
                kill(tool, SIGSTOP);
                int status = 0;
                waitpid(tool, &status, WUNTRACED);
                if (!WIFSTOPPED(status)) break;  // ended first: nothing caught
                caught = fs::exists(folder_ / "out" / name);
                if (!caught) kill(tool, SIGCONT);
            }
        }
        close(watch);
        if (toolEnd >= 0) close(toolEnd);
        if (!caught) {
            kill(tool, SIGKILL);
            waitpid(tool, nullptr, 0);
        }
        ASSERT_TRUE(caught) << "no frame was caught being written";
        kill(tool, signalNumber);
        kill(tool, SIGCONT);
        int status = 0;
        waitpid(tool, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) {
            RgbFrame frame;
            std::string error;
            EXPECT_TRUE(readPnmFile(entry.path().string(), frame, error))
                << entry.path() << ": " << error;
        }
    }
}

}  // namespace
}  // namespace lumora
