// Every command of both tools against every option of their tables, through
// the real tools: an option the command does not use is refused before any
// work, naming the option and the command, with nothing written; every
// option it uses is taken. The options a command uses only beside others
// (--raw and --raw-format with a raw stream, --first with frame files) are
// refused without them, and --raw is held to the size of the clip's frames.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "host/CommandOptionTable.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"
#include "host/tools/HostCommandLine.h"
#include "host/tools/TestClipCommandLine.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Frames large enough to make a profile from.
constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 192;

struct Tool {
    const char* name;
    fs::path path;
    const CommandOptionTable& table;
};

std::vector<Tool> tools() {
    return {{"lumora-host", hostToolPath(), hostOptionTable()},
            {"lumora-testclip", testClipToolPath(), testClipOptionTable()}};
}

// A value each option takes, for the runs that give it: the option's own
// refusal of a value is NumericOptionsTest's matter.
std::string sampleValue(const ToolOption& option) {
    static const std::map<std::string, std::string> values = {
        {"--plugin", "lib.so"},
        {"--input", "in_%d.ppm"},
        {"--output", "out_%d.ppm"},
        {"--first", "1"},
        {"--raw", "64x48"},
        {"--raw-format", "rgb48le"},
        {"--frame", "1"},
        {"--profile", "p.dnp"},
        {"--preset", "p.lfp"},
        {"--private-data", "b.bin"},
        {"--save-private-data", "s.bin"},
        {"--radius", "1"},
        {"--threshold", "2.5"},
        {"--host-format", "2.14"},
        {"--threads", "2"},
        {"--gpu", "0"},
        {"--size", "64x48"},
        {"--clean", "c_%d.ppm"},
        {"--noisy", "n_%d.ppm"},
        {"--width", "8"},
        {"--height", "8"},
        {"--frames", "1"},
        {"--seed", "2"},
        {"--depth", "16"},
        {"--reference", "r_%d.ppm"},
        {"--test", "t_%d.ppm"},
    };
    if (option.value.empty()) return "";
    const auto found = values.find(option.name);
    EXPECT_NE(found, values.end()) << option.name << " needs a value for these tests";
    return found != values.end() ? " " + found->second : " x";
}

class UnusedOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = freshTestFolder("UnusedOptions");
        fs::create_directories(out());
        std::ofstream raw(stream(), std::ios::binary);
        for (int32_t n = 0; n < 2; ++n) {
            RgbFrame frame;
            renderCleanFrame(kWidth, kHeight, n, 255, frame);
            addSignalDependentNoise(frame, 3, n);
            ASSERT_TRUE(writePnmFile(numberedPath(clip(), n), frame));
            for (const uint16_t sample : frame.samples) raw.put(char(sample));
        }
        ASSERT_TRUE(writeBlockFile(block().string(), profiledPrivateData()));
    }

    std::string clip() const { return (folder_ / "in_%04d.ppm").string(); }
    fs::path stream() const { return folder_ / "clip.rgb"; }
    fs::path block() const { return folder_ / "private.bin"; }
    fs::path out() const { return folder_ / "out"; }

    // The command with what it needs to run whole, writing into out/ (and
    // the window answered, for configure): an option that is refused
    // finds a run that would do work.
    std::string workingLine(const std::string& command) const {
        const std::string in = " --input " + shellQuoted(clip());
        if (command == "render") {
            return "render" + in + " --output " + shellQuoted(out() / "f_%04d.ppm") +
                   " --private-data " + shellQuoted(block());
        }
        if (command == "make-profile")
            return "make-profile" + in + " --output " + shellQuoted(out() / "p.dnp");
        if (command == "configure") {
            return "configure" + in + " --private-data " + shellQuoted(block()) +
                   " --save-private-data " + shellQuoted(out() / "b.bin");
        }
        if (command == "benchmark") return "benchmark --size 64x48 --threads 1";
        if (command == "generate") {
            return "generate --clean " + shellQuoted(out() / "c_%d.ppm") + " --noisy " +
                   shellQuoted(out() / "n_%d.ppm") + " --width 8 --height 8 --frames 1";
        }
        if (command == "psnr")
            return "psnr --reference " + shellQuoted(clip()) + " --test " + shellQuoted(clip());
        return command;
    }

    ToolRun run(const Tool& tool, const std::string& arguments) {
        // A window that opened in spite of a refusal is answered.
        return runTool(tool.path, arguments, folder_, folder_ / "home",
                       "QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=apply");
    }

    bool outputsWritten() const { return !fs::is_empty(out()); }

    fs::path folder_;
};

// The product of every command and every option of the tool's table: each
// one the command does not use ends the run at once with the command named,
// and nothing is written.
TEST_F(UnusedOptionsTest, EveryCommandRefusesEveryOptionItDoesNotUse) {
    int rows = 0;
    for (const Tool& tool : tools()) {
        for (const ToolCommand& command : tool.table.commands()) {
            for (const ToolOption& option : tool.table.options()) {
                if (tool.table.uses(command.name, option.name)) continue;
                const std::string words =
                    workingLine(command.name) + " " + option.name + sampleValue(option);
                SCOPED_TRACE(std::string(tool.name) + " " + words);
                const ToolRun result = run(tool, words);
                EXPECT_EQ(result.exitCode, 1) << result.err;
                const std::string refusal = std::string(tool.name) + ": " + command.name +
                                            " does not use " + option.name + "\n";
                EXPECT_EQ(result.err.rfind(refusal, 0), 0u) << result.err;
                EXPECT_EQ(result.out, "");
                EXPECT_FALSE(outputsWritten());
                ++rows;
            }
        }
    }
    EXPECT_GT(rows, 60);
}

// Every option a command uses, all in one command line that ends in an
// option no command has: the tool reads each of them and goes on to refuse
// only that one.
TEST_F(UnusedOptionsTest, EveryCommandTakesEveryOptionItUses) {
    for (const Tool& tool : tools()) {
        for (const ToolCommand& command : tool.table.commands()) {
            std::string words = command.name;
            for (const CommandOption& use : command.options)
                words += " " + use.name + sampleValue(*tool.table.option(use.name));
            SCOPED_TRACE(std::string(tool.name) + " " + words);
            const ToolRun result = run(tool, words + " --no-such-option");
            EXPECT_EQ(result.exitCode, 1) << result.err;
            EXPECT_EQ(
                result.err.rfind(std::string(tool.name) + ": unknown option --no-such-option\n", 0),
                0u)
                << result.err;
        }
    }
}

// The usage each tool prints is its table's: one line for every command
// with exactly the options the command uses, within 80 columns.
TEST_F(UnusedOptionsTest, TheUsageListsEachCommandWithTheOptionsItUses) {
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        // lumora-testclip shows its usage with the refusal of no command.
        const ToolRun help = run(tool, tool.name == std::string("lumora-host") ? "--help" : "");
        const std::string usage = help.out + help.err;
        for (const ToolCommand& command : tool.table.commands()) {
            const std::string synopsis = tool.table.synopsis(command.name);
            EXPECT_NE(usage.find(synopsis), std::string::npos) << synopsis << usage;
            for (const ToolOption& option : tool.table.options()) {
                const bool shown = synopsis.find(" " + option.name + " ") != std::string::npos ||
                                   synopsis.find("[" + option.name + " ") != std::string::npos ||
                                   synopsis.find("[" + option.name + "]") != std::string::npos;
                EXPECT_EQ(shown, tool.table.uses(command.name, option.name))
                    << command.name << " " << option.name;
            }
        }
        size_t start = 0;
        for (size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
    }
}

// Two options whose use is easy to doubt, as the table claims them: the
// host format of the frame make-profile measures (a 16-bit clip), and the
// field order render reports (progressive frames are read in swapped line
// pairs): each changes what the command makes.
TEST_F(UnusedOptionsTest, TheHostFormatAndFieldOrderChangeWhatTheirCommandsMake) {
    const std::string wide = (folder_ / "wide_%04d.ppm").string();
    RgbFrame frame;
    renderCleanFrame(kWidth, kHeight, 0, 65535, frame);
    addSignalDependentNoise(frame, 3, 0);
    ASSERT_TRUE(writePnmFile(numberedPath(wide, 0), frame));
    std::vector<std::string> made;
    for (const char* format : {"8", "2.14"}) {
        const fs::path profile = out() / (std::string("p") + format + ".dnp");
        const ToolRun result =
            runHostTool("make-profile --input " + shellQuoted(wide) + " --host-format " + format +
                            " --output " + shellQuoted(profile),
                        folder_, folder_ / "home");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        made.push_back(fileText(profile));
    }
    EXPECT_NE(made[0], made[1]);
    std::vector<std::string> rendered;
    for (const char* order : {"", " --lower-field-first"}) {
        const ToolRun result =
            runHostTool("render --input " + shellQuoted(clip()) + " --output - --raw " +
                            std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                            " --private-data " + shellQuoted(block()) + order,
                        folder_, folder_ / "home");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        rendered.push_back(result.out);
    }
    EXPECT_NE(rendered[0], rendered[1]);
}

// --raw and --raw-format describe a raw stream and --first numbers frame
// files: for each command that reads frames, every way of naming its
// frames, each of the three given alone: refused naming the command where
// nothing it describes is there, else taken.
TEST_F(UnusedOptionsTest, StreamAndFileOptionsAreRefusedWhereThereIsNoStreamOrFile) {
    struct Way {
        const char* name;
        std::string words;
        bool stream;
        bool files;
    };
    const std::string in = " --input " + shellQuoted(clip());
    const std::string streamIn = " --input - < " + shellQuoted(stream());
    const std::string outFiles = " --output " + shellQuoted(out() / "f_%04d.ppm");
    const std::map<std::string, std::vector<Way>> ways = {
        {"render",
         {{"files to files", in + outFiles, false, true},
          {"files to a stream", in + " --output -", true, true},
          {"a stream to files", streamIn + outFiles, true, true},
          {"a stream to a stream", streamIn + " --output -", true, false}}},
        {"make-profile",
         {{"files", in + " --output " + shellQuoted(out() / "p.dnp"), false, true},
          {"a stream", streamIn + " --output " + shellQuoted(out() / "p.dnp"), true, false}}},
        {"configure", {{"files", in, false, true}, {"a stream", streamIn, true, false}}},
    };
    const std::string size = " --raw " + std::to_string(kWidth) + "x" + std::to_string(kHeight);
    for (const auto& [command, commandWays] : ways) {
        for (const Way& way : commandWays) {
            for (const std::string option : {"--raw", "--raw-format", "--first"}) {
                const bool raw = option != "--first";
                const bool used = raw ? way.stream : way.files;
                // A stream is always given its size.
                std::string words = command + way.words + (way.stream ? size : "");
                if (command != "make-profile") words += " --private-data " + shellQuoted(block());
                if (option == "--raw" && !way.stream) words += size;
                if (option == "--raw-format") words += " --raw-format rgb24";
                if (option == "--first") words += " --first 0";
                SCOPED_TRACE(words);
                fs::remove_all(out());
                fs::create_directories(out());
                const ToolRun result = runHostTool(
                    words, folder_, folder_ / "home",
                    "QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=cancel", "timeout 120");
                if (used) {
                    EXPECT_EQ(result.exitCode, 0) << result.err;
                    continue;
                }
                const std::string why =
                    raw ? (command == "render" ? " without a raw stream: neither --input nor "
                                                 "--output is '-'"
                                               : " without a raw stream: --input is not '-'")
                        : (command == "render"
                               ? " without frame files: --input and --output are both '-'"
                               : " without frame files: --input is '-'");
                EXPECT_EQ(result.exitCode, 1);
                EXPECT_EQ(result.err,
                          "lumora-host: " + command + " does not use " + option + why + "\n");
                EXPECT_EQ(result.out, "");
                EXPECT_FALSE(outputsWritten());
            }
        }
    }
}

// A raw stream written from frame files: --raw one sample off on either
// side, or far off, is refused naming both sizes before a byte is written;
// the clip's own size is taken.
TEST_F(UnusedOptionsTest, RawSizeOfAStreamFromFramesIsTheClipsFrameSize) {
    const std::string clipSize = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::vector<std::string> sizes = {
        clipSize,
        std::to_string(kWidth - 1) + "x" + std::to_string(kHeight),
        std::to_string(kWidth + 1) + "x" + std::to_string(kHeight),
        std::to_string(kWidth) + "x" + std::to_string(kHeight - 1),
        std::to_string(kWidth) + "x" + std::to_string(kHeight + 1),
        "1x1",
        std::to_string(kHeight) + "x" + std::to_string(kWidth),
    };
    for (const char* format : {"rgb24", "rgb48le"}) {
        for (const std::string& size : sizes) {
            SCOPED_TRACE(size + " " + format);
            const ToolRun result = runHostTool(
                "render --input " + shellQuoted(clip()) + " --output - --raw " + size +
                    " --raw-format " + format + " --private-data " + shellQuoted(block()),
                folder_, folder_ / "home");
            const size_t frameBytes =
                size_t(kWidth) * kHeight * 3 * (std::string(format) == "rgb48le" ? 2 : 1);
            if (size == clipSize) {
                EXPECT_EQ(result.exitCode, 0) << result.err;
                EXPECT_EQ(result.out.size(), 2 * frameBytes);
                continue;
            }
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, "lumora-host: --raw " + size +
                                      " is not the size of the clip's frames: " +
                                      numberedPath(clip(), 0) + " is " + clipSize + "\n");
            EXPECT_EQ(result.out, "");
        }
    }
}

}  // namespace
}  // namespace lumora
