/*
 * Lists the options through which the command-line tools read a named file, and builds for each a
 * command line in which that one input is whatever a test puts there. everyReadInput flattens the
 * table into rows, GoodInputs writes a sound clip, profile and block, and inputRun joins a row
 * with them into an invocation that it returns without running. The invocation refers to the good
 * files by path, so their folder has to last until the tool has run.
 */
#include "ReadInputs.h"

#include <gtest/gtest.h>

#include "PluginTestSupport.h"
#include "engine/NoiseProfile.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"

namespace lumora {

namespace fs = std::filesystem;

namespace {

// What each command reads by name, as its usage lists it: options that
// name a clip of frame files, and options that name one file.
struct CommandReads {
    const char* tool;
    const char* command;
    // Each of these gives one row per entry of kFrameRoles, while a file option gives a single
    // row.
    std::vector<const char*> frameOptions;
    std::vector<const char*> fileOptions;
};

const std::vector<CommandReads>& commandReads() {
    static const std::vector<CommandReads> reads = {
        {"lumora-host", "registration", {}, {"--plugin"}},
        {"lumora-host",
         "render",
         {"--input"},
         {"--plugin", "--profile", "--preset", "--private-data"}},
        {"lumora-host", "make-profile", {"--input"}, {}},
        {"lumora-host",
         "configure",
         {"--input"},
         {"--plugin", "--profile", "--preset", "--private-data"}},
        {"lumora-testclip", "psnr", {"--reference", "--test"}, {}},
    };
    return reads;
}

// The first frame of a clip, and a later one.
constexpr int32_t kFrameRoles[] = {0, 2};
// Has to stay above the largest frame role: inputRun copies every good frame but the tested one,
// so for frame 2 the clip holds good frames 0, 1 and 3 around it.
constexpr int32_t kClipFrames = 4;

}  // namespace

std::string ReadInput::name() const {
    return command + " " + option + (frames() ? ", frame " + std::to_string(frame) : "");
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadInput.
void PrintTo(const ReadInput& input, std::ostream* out) {
    *out << input.tool << " " << input.name();
}

// The start of the tool's message, which the path follows. The last return serves --private-data;
// a file option added to the table gets that text too unless it has a branch of its own here.
std::string ReadInput::refusal() const {
    if (frames()) return "cannot open ";
    if (option == "--plugin") return "cannot load the plug-in ";
    if (option == "--profile") return "cannot load the profile ";
    if (option == "--preset") return "cannot load the preset ";
    return "cannot load the block ";
}

// The table as it stands gives 19 rows: five frame options at two frames each, and nine file
// options with frame -1.
std::vector<ReadInput> everyReadInput() {
    std::vector<ReadInput> inputs;
    for (const CommandReads& reads : commandReads()) {
        for (const char* option : reads.frameOptions) {
            for (int32_t frame : kFrameRoles)
                inputs.push_back({reads.tool, reads.command, option, frame});
        }
        for (const char* option : reads.fileOptions)
            inputs.push_back({reads.tool, reads.command, option, -1});
    }
    return inputs;
}

std::vector<ReadInput> everyFrameInput() {
    std::vector<ReadInput> inputs;
    for (const ReadInput& input : everyReadInput()) {
        if (input.frames()) inputs.push_back(input);
    }
    return inputs;
}

GoodInputs::GoodInputs(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder);
    for (int32_t n = 0; n < kClipFrames; ++n) {
        RgbFrame frame;
        renderCleanFrame(64, 48, n, 255, frame);
        addSignalDependentNoise(frame, 3, n);
        EXPECT_TRUE(writePnmFile(numberedPath(clip(), n), frame));
    }
    NoiseProfile built;
    // The profile lies in the block from byte 92 to 10092, just before the end word, so the
    // profile file and the block file hold the same profile.
    EXPECT_EQ(built.loadFromBuffer(profiledPrivateData().data() + 92, 10000, nullptr), 0);
    EXPECT_EQ(built.saveToFile(profile().c_str(), false), 0);
    EXPECT_TRUE(writeBlockFile(block().string(), profiledPrivateData()));
}

std::string GoodInputs::clip() const {
    return (folder_ / "f_%04d.ppm").string();
}

// Needs a fresh folder for each run: copy_file throws when its target already exists.
InputRun inputRun(const ReadInput& input, const GoodInputs& good, const fs::path& folder,
                  const std::function<void(const std::string& path)>& place) {
    fs::create_directories(folder / "out");
    InputRun run;
    std::string value;
    if (input.frames()) {
        value = (folder / "clip" / "f_%04d.ppm").string();
        fs::create_directories(folder / "clip");
        for (int32_t n = 0; n < kClipFrames; ++n) {
            // The tested frame's place stays empty, so that the callback decides what is there, if
            // anything.
            if (n != input.frame)
                fs::copy_file(numberedPath(good.clip(), n), numberedPath(value, n));
        }
        // For a clip the option is given the numbered pattern, while the test deals with the one
        // frame's path; for a single file the two are the same.
        run.named = numberedPath(value, input.frame);
    } else {
        run.named = value = (folder / "file").string();
    }
    place(run.named);
    // The row's option names the row's file; every other its good one.
    const auto given = [&](const std::string& option, const std::string& goodValue) {
        return " " + option + " " + shellQuoted(option == input.option ? value : goodValue);
    };
    std::string words = input.command;
    if (input.command == "psnr") {
        words += given("--reference", good.clip()) + given("--test", good.clip());
    } else if (input.command == "registration") {
        words += given("--plugin", value);
    } else {
        words += given("--input", good.clip());
        // make-profile and configure are told which frame to read; render is given the whole clip
        // instead.
        if (input.frames() && input.frame > 0 && input.command != "render")
            words += " --frame " + std::to_string(input.frame);
        if (input.command == "render")
            words += " --output " + shellQuoted(folder / "out" / "o_%04d.ppm");
        if (input.command == "make-profile")
            words += " --output " + shellQuoted(folder / "out" / "p.dnp");
        if (input.option == "--plugin") words += given("--plugin", value);
        // A --preset row also gets the good profile, and a --profile row just its own file. The
        // remaining render and configure rows get a block: the tested file in a --private-data
        // row, the good one in an --input or --plugin row.
        if (input.option == "--profile") {
            words += given("--profile", value);
        } else if (input.option == "--preset") {
            words += given("--profile", good.profile()) + given("--preset", value);
        } else if (input.command != "make-profile") {
            words += given("--private-data", good.block());
        }
    }
    run.invocation.tool = input.tool == "lumora-host" ? hostToolPath() : testClipToolPath();
    run.invocation.arguments = words;
    run.invocation.folder = folder;
    run.invocation.home = folder / "home";
    // Qt's offscreen platform lets the tool run without a display.
    run.invocation.environment = "QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=cancel";
    return run;
}

}  // namespace lumora
