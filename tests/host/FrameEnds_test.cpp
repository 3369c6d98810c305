// How every frame of a clip ends in `lumora-host render`, through the real
// tool: each way a frame can end is one row, and in every row the summary
// counts each frame once, the counts add up to the clip, they match the
// files left on disk, and only a clip filtered throughout ends with 0. Each
// way a raw stream can end is a row for every command that reads one.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kClipFrames = 8;

// The counts of a summary line; all -1 when the tool printed none.
struct Summary {
    int rendered = -1, failed = -1, passedThrough = -1, notReached = -1, clip = -1;
};

Summary summaryIn(const std::string& text) {
    Summary s;
    double fps = 0.0;
    const size_t at = text.find("rendered ");
    if (at == std::string::npos) return s;
    if (std::sscanf(text.c_str() + at,
                    "rendered %d frames (%d failed, %d passed through unfiltered) at %lf frames "
                    "per second, %d not reached, %d in the clip",
                    &s.rendered, &s.failed, &s.passedThrough, &fps, &s.notReached, &s.clip) != 6) {
        return Summary{};
    }
    return s;
}

// The pid of the tool's process that has `path` open (not the shell that
// started it); -1 when none has.
pid_t toolHolding(const fs::path& path) {
    for (const auto& process : fs::directory_iterator("/proc")) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        if (fs::read_symlink(process.path() / "exe", error) != hostToolPath()) continue;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", error)) {
            if (fs::read_symlink(fd.path(), error) == path) return pid_t(std::stol(name));
        }
    }
    return -1;
}

// The files in `folder`, each expected to be a whole frame.
size_t wholeFramesIn(const fs::path& folder) {
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        RgbFrame frame;
        std::string error;
        EXPECT_TRUE(readPnmFile(entry.path().string(), frame, error)) << error;
        ++files;
    }
    return files;
}

class FrameEndsTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = freshTestFolder("FrameEnds"); }

    std::string inputPattern() const { return (folder_ / "in_%04d.ppm").string(); }
    std::string outputPattern() const { return (folder_ / "out" / "f_%04d.ppm").string(); }

    // The tool with its standard output on a full device.
    ToolRun runIntoFullDevice(const std::string& arguments) {
        const fs::path err = folder_ / "err.txt";
        const int status = std::system(
            ("env ASAN_OPTIONS=detect_leaks=0 HOME=" + shellQuoted(folder_ / "home") + " " +
             shellQuoted(hostToolPath()) + " " + arguments + " > /dev/full 2> " + shellQuoted(err))
                .c_str());
        ToolRun result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.err = fileText(err);
        return result;
    }

    fs::path folder_;
};

// Letters for how each frame ends: F filtered, P passed through, X failed,
// - not reached. Rows:
// - a damaged or unlike input frame fails; the frame before it, whose
//   window needs it, fails in the effect; the frames after are not reached;
// - a frame that cannot be written (full disk, file-size limit, a full
//   output stream) fails and the frames after are not reached;
// - a raw stream's truncated last frame is counted and fails;
// - a signal ends the tool as the signal does: no summary, the frames
//   written before are whole files and nothing else is left.
TEST_F(FrameEndsTest, EveryFrameOfTheClipIsCountedOnceAndMatchesTheFilesLeft) {
    enum class Fault {
        none,
        emptyBlock,
        damagedFrame,
        unlikeFrame,
        fullDisk,
        sizeLimit,
        fullStream,
        truncatedStream,
        signal
    };
    struct Case {
        const char* name;
        Fault fault;
        std::string ends;
        int32_t at = -1;  // the frame the fault hits
    };
    const Case cases[] = {
        {"every frame filtered", Fault::none, "FFFFFFFF"},
        {"every frame passed through", Fault::emptyBlock, "PPPPPPPP"},
        {"a damaged input frame", Fault::damagedFrame, "FFFXX---", 4},
        {"an input frame unlike the first", Fault::unlikeFrame, "FFFFXX--", 5},
        {"a full disk at frame 3", Fault::fullDisk, "FFFX----", 3},
        {"a file-size limit", Fault::sizeLimit, "X-------", 0},
        {"a full output stream", Fault::fullStream, "X-------", 0},
        {"a raw stream's truncated last frame", Fault::truncatedStream, "FFFFFX", 5},
        {"a signal while the input is awaited", Fault::signal, "", 3},
    };
    const fs::path block = folder_ / "private.bin";
    const fs::path empty = folder_ / "empty.bin";
    ASSERT_TRUE(writeBlockFile(block.string(), profiledPrivateData()));
    ASSERT_TRUE(writeBlockFile(empty.string(), std::vector<uint8_t>(kPrivateDataBytes, 0)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_ / "out");
        fs::create_directories(folder_ / "out");
        const fs::path raw = folder_ / "clip.rgb";
        std::ofstream rawOut(raw, std::ios::binary | std::ios::trunc);
        for (int32_t n = 0; n < kClipFrames; ++n) {
            RgbFrame frame;
            renderCleanFrame(c.fault == Fault::unlikeFrame && n == c.at ? 80 : 64, 48, n, 255,
                             frame);
            addSignalDependentNoise(frame, 3, n);
            ASSERT_TRUE(writePnmFile(numberedPath(inputPattern(), n), frame));
            for (uint16_t v : frame.samples) rawOut.put(char(v));
        }
        rawOut.close();
        std::string input = shellQuoted(inputPattern());
        std::string output = shellQuoted(outputPattern());
        std::string launcher;
        switch (c.fault) {
            case Fault::damagedFrame: {
                const std::string damaged = numberedPath(inputPattern(), c.at);
                fs::resize_file(damaged, fs::file_size(damaged) - 100);
                break;
            }
            case Fault::fullDisk:
                fs::create_symlink("/dev/full", numberedPath(outputPattern(), c.at));
                break;
            case Fault::sizeLimit:
                launcher = "trap '' XFSZ; ulimit -f 8;";
                break;
            case Fault::fullStream:
                // The frames go to the tool's standard output, the device.
                output = "- --raw 64x48";
                break;
            case Fault::truncatedStream:
                fs::resize_file(raw, size_t(64) * 48 * 3 * c.at + 1000);
                input = "- --raw 64x48 < " + shellQuoted(raw);
                break;
            case Fault::signal:
                ASSERT_EQ(mkfifo((folder_ / "stream").c_str(), 0600), 0);
                input = "- --raw 64x48 < " + shellQuoted(folder_ / "stream");
                break;
            default:
                break;
        }
        // The stream sends `at` frames and stays open: the tool writes the
        // frames whose windows have come and waits for the next. The signal
        // is sent once the last of them is written.
        std::thread stopper;
        if (c.fault == Fault::signal) {
            stopper = std::thread([&] {
                const fs::path stream = folder_ / "stream";
                const int writer = open(stream.c_str(), O_WRONLY);
                if (writer < 0) return;
                const std::string frames = fileText(raw).substr(0, size_t(64) * 48 * 3 * c.at);
                if (write(writer, frames.data(), frames.size()) == ssize_t(frames.size())) {
                    const fs::path last = numberedPath(outputPattern(), c.at - 2);
                    for (int wait = 0; wait < 3000 && !fs::exists(last); ++wait) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    const pid_t tool = toolHolding(stream);
                    if (tool > 0) kill(tool, SIGTERM);
                }
                close(writer);
            });
        }
        const std::string arguments =
            "render --input " + input + " --output " + output + " --private-data " +
            shellQuoted(c.fault == Fault::emptyBlock ? empty : block) + " --radius 1";
        const ToolRun result =
            c.fault == Fault::fullStream
                ? runIntoFullDevice(arguments)
                : runHostTool(arguments, folder_, folder_ / "home", "", launcher);
        if (stopper.joinable()) stopper.join();
        const std::string report = c.fault == Fault::fullStream ? result.err : result.out;
        const Summary s = summaryIn(report);
        // Each frame's file: a whole frame for F and P (P exactly the input),
        // no regular file for X and -.
        for (size_t n = 0; n < c.ends.size(); ++n) {
            const std::string path = numberedPath(outputPattern(), int32_t(n));
            const char end = c.ends[n];
            if (c.fault == Fault::fullStream) break;
            if (end == 'X' || end == '-') {
                EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path))) << "frame " << n;
                continue;
            }
            RgbFrame frame;
            std::string error;
            ASSERT_TRUE(readPnmFile(path, frame, error)) << error;
            const bool same = c.fault != Fault::truncatedStream &&
                              fileText(path) == fileText(numberedPath(inputPattern(), int32_t(n)));
            if (c.fault != Fault::truncatedStream) EXPECT_EQ(same, end == 'P') << "frame " << n;
        }
        if (c.fault == Fault::signal) {
            // Ended by the signal: the shell that ran it may have been replaced.
            EXPECT_TRUE(result.exitCode == 128 + SIGTERM || result.exitCode == -1)
                << result.exitCode;
            EXPECT_EQ(s.rendered, -1) << result.out;
            // The frames written before, whole, and nothing else.
            EXPECT_EQ(wholeFramesIn(folder_ / "out"), size_t(c.at) - 1);
            continue;
        }
        const auto letters = [&](char letter) {
            return int(std::count(c.ends.begin(), c.ends.end(), letter));
        };
        EXPECT_EQ(s.rendered, letters('F') + letters('P')) << report;
        EXPECT_EQ(s.passedThrough, letters('P')) << report;
        EXPECT_EQ(s.failed, letters('X')) << report;
        EXPECT_EQ(s.notReached, letters('-')) << report;
        EXPECT_EQ(s.clip, int(c.ends.size())) << report;
        EXPECT_EQ(s.rendered + s.failed + s.notReached, s.clip) << report;
        EXPECT_EQ(result.exitCode, letters('F') == int(c.ends.size()) ? 0 : 1) << result.err;
        if (c.fault == Fault::fullStream) {
            EXPECT_NE(result.err.find("lumora-host: cannot write frame 0 to the output stream: " +
                                      std::string(std::strerror(ENOSPC)) + "\n"),
                      std::string::npos)
                << result.err;
        }
    }
}

// Every way a raw stream on standard input can end, for every command that
// reads one: only a stream that ended cleanly ends the clip ("no frames"
// only before its first byte); a stream cut mid-frame or whose read fails
// makes that frame fail, with the system's reason, and the frames before it
// count as they came out. `at` is the frame where the stream ends or
// breaks; make-profile and configure ask for exactly that frame.
TEST_F(FrameEndsTest, AStreamThatBreaksFailsItsFrameWithTheReasonInEveryCommand) {
    enum class Way { clean, midFrame, resetSocket, folder, closed, killedWriter };
    struct Case {
        const char* name;
        Way way;
        int32_t at;
        std::string reason;  // empty: the stream's clean end
    };
    const size_t frameBytes = size_t(64) * 48 * 3;
    const std::string cutShort = "truncated frame in the raw stream: frame 3 ends after 1000 of " +
                                 std::to_string(frameBytes) + " bytes";
    const Case cases[] = {
        {"a clean end before a frame", Way::clean, 0, ""},
        {"a clean end after whole frames", Way::clean, 3, ""},
        {"an end mid-frame", Way::midFrame, 3, cutShort},
        {"a socket reset after whole frames", Way::resetSocket, 3,
         "cannot read frame 3 of the raw stream: Connection reset by peer"},
        {"a folder", Way::folder, 0, "cannot read frame 0 of the raw stream: Is a directory"},
        {"a closed descriptor", Way::closed, 0,
         "cannot read frame 0 of the raw stream: Bad file descriptor"},
        {"a pipe whose writer is killed mid-frame", Way::killedWriter, 3, cutShort},
    };
    std::string clip;
    for (int32_t n = 0; n < kClipFrames; ++n) {
        RgbFrame frame;
        renderCleanFrame(64, 48, n, 255, frame);
        addSignalDependentNoise(frame, 3, n);
        for (uint16_t v : frame.samples) clip += char(v);
    }
    const fs::path block = folder_ / "private.bin";
    ASSERT_TRUE(writeBlockFile(block.string(), profiledPrivateData()));
    const fs::path raw = folder_ / "clip.rgb";
    fs::create_directories(folder_ / "folder");
    const char* commands[] = {"render", "make-profile", "configure"};
    for (const Case& c : cases) {
        const size_t sent = frameBytes * size_t(c.at) + (c.reason == cutShort ? 1000 : 0);
        std::ofstream(raw, std::ios::binary | std::ios::trunc) << clip.substr(0, sent);
        for (const char* command : commands) {
            SCOPED_TRACE(std::string(c.name) + ", " + command);
            fs::remove_all(folder_ / "out");
            fs::create_directories(folder_ / "out");
            std::string stream = "< " + shellQuoted(raw);
            std::string launcher;
            // A socket whose peer closes with bytes it never read: the
            // reader's next read after the frames sent is refused.
            int socket[2] = {-1, -1};
            switch (c.way) {
                case Way::resetSocket: {
                    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socket), 0);
                    ASSERT_EQ(fcntl(socket[1], F_SETFD, FD_CLOEXEC), 0);
                    ASSERT_EQ(write(socket[0], "x", 1), 1);
                    ASSERT_EQ(write(socket[1], clip.data(), sent), ssize_t(sent));
                    close(socket[1]);
                    stream = "0<&" + std::to_string(socket[0]);
                    break;
                }
                case Way::folder:
                    stream = "< " + shellQuoted(folder_ / "folder");
                    break;
                case Way::closed:
                    stream = "0<&-";
                    break;
                case Way::killedWriter:
                    stream.clear();
                    launcher = "sh -c 'cat \"" + raw.string() + "\"; kill -KILL $$' |";
                    break;
                default:
                    break;
            }
            const std::string at = std::to_string(c.at);
            const std::string arguments =
                std::string(command) + " --input - --raw 64x48 " + stream +
                (std::string(command) == "render"
                     ? " --radius 1 --private-data " + shellQuoted(block) + " --output " +
                           shellQuoted(outputPattern())
                     : " --frame " + at) +
                (std::string(command) == "make-profile"
                     ? " --output " + shellQuoted(folder_ / "out" / "p.dnp")
                     : "");
            const ToolRun result =
                runHostTool(arguments, folder_, folder_ / "home",
                            "QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=cancel", launcher);
            if (socket[0] >= 0) close(socket[0]);
            // Where the tool puts a closed standard input on /dev/null, the
            // user sees a clean end before the first frame.
            const bool endedCleanly =
                c.reason.empty() ||
                (c.way == Way::closed && result.err.find(c.reason) == std::string::npos);
            const std::string said = endedCleanly ? "" : c.reason;
            if (std::string(command) != "render") {
                EXPECT_EQ(result.exitCode, 1) << result.err;
                EXPECT_NE(
                    result.err.find("lumora-host: " +
                                    (endedCleanly ? "the clip has no frame " + at : said) + "\n"),
                    std::string::npos)
                    << result.err;
                EXPECT_TRUE(fs::is_empty(folder_ / "out"));
                continue;
            }
            // Frames before `at` filtered, frame `at` failed unless the stream ended there.
            const Summary s = summaryIn(result.out);
            const int failed = endedCleanly ? 0 : 1;
            EXPECT_EQ(s.rendered, c.at) << result.out;
            EXPECT_EQ(s.failed, failed) << result.out;
            EXPECT_EQ(s.notReached, 0) << result.out;
            EXPECT_EQ(s.clip, c.at + failed) << result.out;
            EXPECT_EQ(result.exitCode, failed == 0 && c.at > 0 ? 0 : 1) << result.err;
            const bool saysNoFrames =
                result.err.find("lumora-host: no frames\n") != std::string::npos;
            EXPECT_EQ(saysNoFrames, endedCleanly && c.at == 0) << result.err;
            if (!said.empty()) {
                EXPECT_NE(result.err.find("lumora-host: " + said + "\n"), std::string::npos)
                    << result.err;
            }
            EXPECT_EQ(wholeFramesIn(folder_ / "out"), size_t(c.at));
        }
    }
}

}  // namespace
}  // namespace lumora
