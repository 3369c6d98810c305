// How every frame of a clip ends in `lumora-host render`, through the real
// tool: each way a frame can end is one row, and in every row the summary
// counts each frame once, the counts add up to the clip, they match the
// files left on disk, and only a clip filtered throughout ends with 0.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
            size_t files = 0;
            for (const auto& entry : fs::directory_iterator(folder_ / "out")) {
                RgbFrame frame;
                std::string error;
                EXPECT_TRUE(readPnmFile(entry.path().string(), frame, error)) << error;
                ++files;
            }
            EXPECT_EQ(files, size_t(c.at) - 1);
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
            EXPECT_NE(result.err.find("cannot write frame 0 to the output stream"),
                      std::string::npos)
                << result.err;
        }
    }
}

}  // namespace
}  // namespace lumora
