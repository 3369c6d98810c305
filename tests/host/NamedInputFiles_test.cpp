// The profile, the preset and the user's settings file as lumora-host
// meets them, through the real tool: every kind of thing at the name that
// is no regular file and every file that breaks a bound of its format. A
// profile or preset is refused naming it and why, in bounded time and
// memory; a settings file is passed over with one warning, by the render
// with and without --threads and by the window, and the run goes on.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "host/HostFrameConversion.h"
#include "host/PrivateDataBlock.h"
#include "host/ProfileMaking.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"
#include "profiles/PresetFile.h"
#include "profiles/ProfileFile.h"
#include "tests/support/StoreTargets.h"
#include "tests/support/UnusableInputs.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing_support::UnusableInput;

constexpr int32_t kFrames = 2;

class NamedInputFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = freshTestFolder("NamedInputFiles");
        fs::create_directories(folder_ / "out");
        fs::create_directories(settingsFile().parent_path());
        for (int32_t n = 0; n < kFrames; ++n) {
            RgbFrame frame;
            renderCleanFrame(64, 48, n, 255, frame);
            addSignalDependentNoise(frame, 5, n);
            ASSERT_TRUE(writePnmFile(numberedPath(clip(), n), frame));
        }
        ASSERT_TRUE(writeBlockFile(block().string(), profiledPrivateData()));
        RgbFrame flat;
        flat.allocate(256, 256, 255);
        std::fill(flat.samples.begin(), flat.samples.end(), uint16_t(120));
        addSignalDependentNoise(flat, 5, 0);
        NoiseProfile built;
        ASSERT_TRUE(
            makeProfileFromFrame(hostFrameFromRgb(flat, kAVXComponentType_UCHAR), built).built);
        ASSERT_EQ(built.saveToFile(profile().c_str(), true), 0);
        ASSERT_EQ(saveFilterPreset(&defaultFilterSettings[1], preset().c_str()), 0);
    }

    std::string clip() const { return (folder_ / "in_%04d.ppm").string(); }
    fs::path block() const { return folder_ / "private.bin"; }
    fs::path profile() const { return folder_ / "p.dnp"; }
    fs::path preset() const { return folder_ / "s.lfp"; }
    fs::path settingsFile() const { return folder_ / "home/config/Korvane/Lumora AVX 64.conf"; }
    std::string output() const { return shellQuoted(folder_ / "out" / "f_%04d.ppm"); }

    // A run of the tool in a folder of its own, for runToolsAtOnce.
    ToolInvocation invocation(const std::string& arguments, bool measurePeak) {
        ToolInvocation run;
        run.tool = hostToolPath();
        run.arguments = arguments;
        run.folder = folder_ / "runs" / std::to_string(runs_++);
        fs::create_directories(run.folder);
        run.home = folder_ / "home";
        run.environment = "QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=cancel";
        run.launcher = "timeout 60";
        run.measurePeak = measurePeak;
        return run;
    }

    // The three ways a settings file is met: the plug-in's render, the
    // private copy of a render with --threads, the window. Each writes into
    // a folder of the row's own.
    std::vector<std::string> ways(size_t row) const {
        std::vector<std::string> renders;
        for (const char* threads : {"", " --threads 2"}) {
            const fs::path out =
                folder_ / "rows" / std::to_string(row) / ("out" + std::to_string(renders.size()));
            fs::create_directories(out);
            renders.push_back("render --input " + shellQuoted(clip()) + " --output " +
                              shellQuoted(out / "f_%04d.ppm") + " --private-data " +
                              shellQuoted(block()) + threads);
        }
        return {
            renders[0], renders[1],
            "configure --input " + shellQuoted(clip()) + " --private-data " + shellQuoted(block())};
    }

    ToolRun run(const std::string& arguments, const std::string& launcher = "timeout 60") {
        return runHostTool(arguments, folder_, folder_ / "home",
                           "QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=cancel", launcher);
    }

    fs::path folder_;
    int runs_ = 0;
};

// Every file option of a profile or preset, of each command that reads it,
// given every unusable input (the kinds that are no regular file and are
// not links are FileOptionsTest's rows): refused naming the file and why,
// within the time limit and with no more memory than a run that loads the
// good files, and at most a profile's size more.
TEST_F(NamedInputFilesTest, EveryProfileAndPresetOptionRefusesWhatIsNoUsableFile) {
    struct Option {
        const char* option;
        const char* what;
        const char* extension;
        int64_t sizeLimit;
    };
    const Option options[] = {
        {"--profile", "profile", ".dnp", kProfileFileSizeLimit},
        {"--preset", "preset", ".lfp", kPresetFileSizeLimit},
    };
    // A profile file is at most 4 MB (a preset far less), and a refused one
    // is never read: the slack is for the run's own variation.
    constexpr long kMostGrowthKiB = (4 + 2) * 1024;
    for (const char* command : {"render", "configure"}) {
        const std::string writes = std::string(command) == "render" ? " --output " + output() : "";
        const std::string start = std::string(command) + " --input " + shellQuoted(clip()) + writes;
        // What a run takes that loads both files and goes no further: the
        // clip has no frame 5.
        const fs::path report = folder_ / "peak.txt";
        const ToolRun good = run(start + " --profile " + shellQuoted(profile()) + " --preset " +
                                     shellQuoted(preset()) + " --first 5",
                                 "timeout 60 " + peakMeasuringLauncher(report));
        const long baseline = reportedPeakKiB(report);
        ASSERT_GT(baseline, 0) << good.err;
        for (const Option& option : options) {
            // The other kinds are FileOptionsTest's, refused before any
            // file is read; these two are the links.
            const testing_support::NotRegularFiles kinds(folder_, option.extension);
            std::vector<UnusableInput> inputs;
            for (const UnusableInput& input : kinds.inputs()) {
                if (input.what == "dangling link" || input.what == "link to a zero device")
                    inputs.push_back(input);
            }
            // A good file cut after its header: the header claims a body (a
            // noise sample, a record) that is not there.
            const std::string claim =
                fileText(std::string(option.what) == "profile" ? profile() : preset())
                    .substr(0, sizeof(PresetFileHeader));
            for (UnusableInput input :
                 testing_support::oversizedFiles(folder_, option.extension, claim)) {
                input.reason = "File reading error or format error.";
                if (input.what != "a huge claim on a tiny body") {
                    input.reason += " (it is " + std::to_string(fs::file_size(input.path)) +
                                    " bytes long; a file of its kind is at most " +
                                    std::to_string(option.sizeLimit) + " bytes)";
                }
                inputs.push_back(input);
            }
            std::vector<ToolInvocation> invocations;
            for (const UnusableInput& input : inputs) {
                const std::string files = option.option == std::string("--profile")
                                              ? " --profile " + shellQuoted(input.path)
                                              : " --profile " + shellQuoted(profile()) +
                                                    " --preset " + shellQuoted(input.path);
                invocations.push_back(invocation(start + files, true));
            }
            const std::vector<ToolRun> results = runToolsAtOnce(invocations);
            for (size_t row = 0; row < inputs.size(); ++row) {
                const UnusableInput& input = inputs[row];
                const ToolRun& refused = results[row];
                SCOPED_TRACE(std::string(command) + " " + option.option + ": " + input.what);
                EXPECT_EQ(refused.exitCode, 1) << refused.err;
                EXPECT_TRUE(hasLine(refused.err, "lumora-host: cannot load the " +
                                                     std::string(option.what) + " " +
                                                     input.path.string() + ": " + input.reason))
                    << refused.err;
                EXPECT_GT(refused.peakKiB, 0);
                EXPECT_LT(refused.peakKiB, baseline + kMostGrowthKiB);
                EXPECT_TRUE(fs::is_empty(folder_ / "out"));
            }
        }
    }
}

// What stands at a settings file's name and where its links lead, and the
// length of a regular file there.
std::string standingWithLength(const fs::path& path) {
    std::error_code error;
    const uintmax_t length = fs::is_regular_file(path) ? fs::file_size(path, error) : 0;
    return testing_support::standingOf(path) + " " + std::to_string(length);
}

// The settings file at every unusable kind, met by the plug-in's render,
// by the private copy of a render with --threads, and by the window: one
// warning naming it and why, the run goes on as with no settings, and what
// stands at the name stays.
TEST_F(NamedInputFilesTest, AnUnusableSettingsFileIsPassedOverWithOneWarning) {
    const fs::path aside = folder_ / "kinds";
    fs::create_directories(aside);
    const testing_support::NotRegularFiles kinds(aside, ".conf");
    // The runs write the store (the plug-in counts its starts): never
    // where a system's device stands.
    std::vector<UnusableInput> inputs = kinds.writableInputs();
    for (UnusableInput input : testing_support::oversizedFiles(aside, ".conf", "")) {
        if (input.what == "a huge claim on a tiny body") continue;  // no size field in the format
        input.reason = "it is " + std::to_string(fs::file_size(input.path)) +
                       " bytes long; a settings file is at most 1048576 bytes";
        inputs.push_back(input);
    }
    // Each row in a home of its own, its three runs at once.
    std::vector<ToolInvocation> invocations;
    std::vector<std::string> standing;
    for (size_t row = 0; row < inputs.size(); ++row) {
        const UnusableInput& input = inputs[row];
        const fs::path home = folder_ / "rows" / std::to_string(row) / "home";
        const fs::path settings = home / "config" / "Korvane" / "Lumora AVX 64.conf";
        fs::create_directories(settings.parent_path());
        // What stands at the settings file's name: the row's own thing, or
        // a link to it where it cannot be moved (the device, the socket).
        if (input.what == "character device" || input.what == "socket") {
            fs::create_symlink(input.path, settings);
        } else {
            fs::rename(input.path, settings);
        }
        standing.push_back(standingWithLength(settings));
        for (const std::string& way : ways(row)) {
            ToolInvocation run = invocation(way, false);
            run.folder = home.parent_path() / std::to_string(invocations.size());
            run.home = home;
            fs::create_directories(run.folder);
            invocations.push_back(run);
        }
    }
    const std::vector<ToolRun> results = runToolsAtOnce(invocations);
    for (size_t row = 0; row < inputs.size(); ++row) {
        const UnusableInput& input = inputs[row];
        const fs::path home = folder_ / "rows" / std::to_string(row) / "home";
        const fs::path settings = home / "config" / "Korvane" / "Lumora AVX 64.conf";
        for (size_t way = 0; way < 3; ++way) {
            const ToolRun& result = results[row * 3 + way];
            SCOPED_TRACE(input.what + ": " +
                         (way == 0   ? "render"
                          : way == 1 ? "render --threads 2"
                                     : "configure"));
            EXPECT_EQ(result.exitCode, 0) << result.err;
            const std::string warning = "Warning: the settings file " + settings.string() +
                                        " is passed over: " + input.reason +
                                        "; the settings in it are neither read nor kept.";
            EXPECT_TRUE(hasLine(result.err, warning)) << result.err;
            EXPECT_EQ(result.err.find(warning), result.err.rfind(warning)) << "warned once";
            if (way < 2) {
                EXPECT_NE(result.out.find("rendered 2 frames (0 failed"), std::string::npos)
                    << result.out;
            }
        }
        EXPECT_EQ(standingWithLength(settings), standing[row])
            << "the name, or what it leads to, was replaced";
    }
}

}  // namespace
}  // namespace lumora
