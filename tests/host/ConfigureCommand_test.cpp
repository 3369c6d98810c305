// `lumora-host configure` as a separate process: the configuration window of
// the library, answered by the tool's window script (Apply on a real X
// display under Xvfb, with a screenshot kept for review).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "engine/NoiseProfile.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"
#include "tests/support/DisplayWithoutServer.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kFormatWord = 7;
constexpr size_t kProfileOffset = 92;
constexpr size_t kProfileBytes = 10000;
constexpr size_t kEndWordOffset = kPrivateDataBytes - 4;

fs::path testTemp() {
    return hostTestTemp();
}

fs::path artefactDir() {
#ifdef LUMORA_ARTEFACT_DIR
    return LUMORA_ARTEFACT_DIR;
#else
    // The test folder is <build>/tests/tmp; artefacts go to <build>/artefacts.
    return testTemp().parent_path().parent_path() / "artefacts";
#endif
}

int32_t wordAt(const std::vector<uint8_t>& block, size_t offset) {
    int32_t word = 0;
    std::memcpy(&word, block.data() + offset, sizeof word);
    return word;
}

std::vector<uint8_t> readBlock(const fs::path& path) {
    std::vector<uint8_t> block(kPrivateDataBytes);
    std::string error;
    EXPECT_TRUE(readBlockFile(path.string(), block, error)) << error;
    return block;
}

bool xvfbRunInstalled() {
    return std::system("command -v xvfb-run > /dev/null 2>&1") == 0;
}

class ConfigureCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = freshTestFolder("ConfigureCommand");
        writeClip();
        // A profiled block whose last word does not yet say that Apply wrote it.
        std::vector<uint8_t> block = profiledPrivateData();
        std::memcpy(block.data(), &kFormatWord, sizeof kFormatWord);
        std::memset(block.data() + kEndWordOffset, 0, 4);
        ASSERT_TRUE(writeBlockFile(privateData().string(), block));
    }

    // Three noisy frames of the generated test clip, of a common video size
    // so that the window takes its usual shape.
    void writeClip() {
        for (int32_t n = 0; n < 3; ++n) {
            RgbFrame frame;
            renderCleanFrame(640, 360, n, 255, frame);
            addSignalDependentNoise(frame, 3, n);
            ASSERT_TRUE(writePnmFile(numberedPath(clipPattern(), n), frame));
        }
    }

    std::string clipPattern() const { return (folder_ / "frame_%04d.ppm").string(); }
    fs::path privateData() const { return folder_ / "private.bin"; }

    // Runs `configure` on the clip with `environment` (words for env) and the
    // library's settings kept in the test's folder.
    ToolRun run(const std::string& environment, const std::string& arguments,
                const std::string& launcher = "") {
        return runHostTool("configure --input " + shellQuoted(clipPattern()) + " " + arguments,
                           folder_, folder_ / "home", environment, launcher);
    }

    // Runs `configure` in a real window on a virtual X display with the
    // window `action`, keeping its screenshot as `shotName`. The shot path is
    // left in `shot`.
    ToolRun runOnXvfb(const std::string& action, const std::string& shotName,
                      const std::string& arguments, fs::path& shot) {
        shot = artefactDir() / shotName;
        fs::remove(shot);
        return run("QT_QPA_PLATFORM=xcb LUMORA_HOST_WINDOW_ACTION=" + action +
                       " LUMORA_HOST_WINDOW_SHOT=" + shellQuoted(shot),
                   "--private-data " + shellQuoted(privateData()) + " " + arguments,
                   "xvfb-run -a -s '-screen 0 1280x900x24'");
    }

    fs::path folder_;
};

// Apply on the real window: the block goes back into its file with the
// format word kept, the profile and settings readable again and the last
// word -1, and the threshold moved by the nudge.
TEST_F(ConfigureCommandTest, ApplyOnARealDisplayWritesTheBlockBack) {
    if (!xvfbRunInstalled()) GTEST_SKIP() << "xvfb-run is not installed";
    fs::path shot;
    const std::vector<uint8_t> before = readBlock(privateData());
    const ToolRun result =
        runOnXvfb("apply", "configure-command-xvfb.png", "--threshold 25 --frame 1", shot);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("PrivateData written to " + privateData().string()),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Temporal Threshold: 25.00001\n"), std::string::npos) << result.out;

    const std::vector<uint8_t> after = readBlock(privateData());
    EXPECT_EQ(wordAt(after, 0), kFormatWord);
    EXPECT_EQ(wordAt(before, kEndWordOffset), 0);
    EXPECT_EQ(wordAt(after, kEndWordOffset), -1);
    const FilterSettings settingsBefore = privateDataSettings(before);
    const FilterSettings settingsAfter = privateDataSettings(after);
    EXPECT_EQ(std::memcmp(&settingsBefore, &settingsAfter, sizeof settingsAfter), 0);
    NoiseProfile stored;
    NoiseProfile reread;
    ASSERT_EQ(stored.loadFromBuffer(before.data() + kProfileOffset, kProfileBytes, nullptr), 0);
    ASSERT_EQ(reread.loadFromBuffer(after.data() + kProfileOffset, kProfileBytes, nullptr), 0);
    EXPECT_EQ(reread.analysis.built, 1);
    EXPECT_EQ(reread.checksum, stored.checksum);

    ASSERT_TRUE(fs::exists(shot)) << result.err;
    EXPECT_EQ(fileText(shot).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// The profile road in the window: Auto Profile on the profile tab builds a
// new profile from the clip's frame, Apply writes it into the block, and a
// render with that block filters the clip.
TEST_F(ConfigureCommandTest, AutoProfileInTheWindowWritesANewProfileThatFilters) {
    if (!xvfbRunInstalled()) GTEST_SKIP() << "xvfb-run is not installed";
    fs::path shot;
    const std::vector<uint8_t> before = readBlock(privateData());
    const ToolRun result =
        runOnXvfb("auto-profile-apply", "configure-auto-profile-xvfb.png", "--frame 1", shot);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("PrivateData written to " + privateData().string()),
              std::string::npos)
        << result.out << result.err;

    const std::vector<uint8_t> after = readBlock(privateData());
    NoiseProfile stored;
    NoiseProfile rebuilt;
    ASSERT_EQ(stored.loadFromBuffer(before.data() + kProfileOffset, kProfileBytes, nullptr), 0);
    ASSERT_EQ(rebuilt.loadFromBuffer(after.data() + kProfileOffset, kProfileBytes, nullptr), 0);
    EXPECT_EQ(rebuilt.analysis.built, 1);
    EXPECT_NE(rebuilt.checksum, stored.checksum) << "the window built a profile of its own";
    ASSERT_TRUE(fs::exists(shot)) << result.err;

    const std::string output = (folder_ / "out_%04d.ppm").string();
    const ToolRun render =
        runHostTool("render --input " + shellQuoted(clipPattern()) + " --output " +
                        shellQuoted(output) + " --private-data " + shellQuoted(privateData()),
                    folder_, folder_ / "home");
    ASSERT_EQ(render.exitCode, 0) << render.err;
    EXPECT_NE(render.out.find("rendered 3 frames (0 failed, 0 passed through unfiltered)"),
              std::string::npos)
        << render.out;
    for (int32_t n = 0; n < 3; ++n) {
        EXPECT_NE(fileText(numberedPath(output, n)), fileText(numberedPath(clipPattern(), n)))
            << "frame " << n << " left unfiltered";
    }
}

// The filter road in the window: the luminance noise reduction set to 0 on
// the filter tab goes into the block with Apply, and a render with that
// block differs from one with the settings it had.
TEST_F(ConfigureCommandTest, FilterSettingsChangedInTheWindowReachTheRender) {
    if (!xvfbRunInstalled()) GTEST_SKIP() << "xvfb-run is not installed";
    fs::path shot;
    const std::vector<uint8_t> before = readBlock(privateData());
    const fs::path defaultsBlock = folder_ / "defaults.bin";
    fs::copy_file(privateData(), defaultsBlock);
    const ToolRun result =
        runOnXvfb("filter-settings-apply", "configure-filter-settings-xvfb.png", "--frame 1", shot);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("PrivateData written to " + privateData().string()),
              std::string::npos)
        << result.out << result.err;

    const std::vector<uint8_t> after = readBlock(privateData());
    const FilterSettings settingsBefore = privateDataSettings(before);
    const FilterSettings settingsAfter = privateDataSettings(after);
    EXPECT_GT(settingsBefore.channelReductionAmounts[0], 0.0f);
    EXPECT_EQ(settingsAfter.channelReductionAmounts[0], 0.0f);
    EXPECT_EQ(settingsAfter.channelReductionAmounts[1], settingsBefore.channelReductionAmounts[1]);
    ASSERT_TRUE(fs::exists(shot)) << result.err;

    auto render = [this](const fs::path& block, const char* name) {
        const std::string output = (folder_ / name).string();
        const ToolRun run =
            runHostTool("render --input " + shellQuoted(clipPattern()) + " --output " +
                            shellQuoted(output) + " --private-data " + shellQuoted(block),
                        folder_, folder_ / "home");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return output;
    };
    const std::string changed = render(privateData(), "changed_%04d.ppm");
    const std::string defaults = render(defaultsBlock, "defaults_%04d.ppm");
    for (int32_t n = 0; n < 3; ++n) {
        EXPECT_NE(fileText(numberedPath(changed, n)), fileText(numberedPath(defaults, n)))
            << "frame " << n;
    }
}

// Cancel leaves the file as it was; no display server is needed for it.
TEST_F(ConfigureCommandTest, CancelLeavesTheFileAlone) {
    const std::vector<uint8_t> before = readBlock(privateData());
    const auto modified = fs::last_write_time(privateData());
    const ToolRun result = run("QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=cancel",
                               "--private-data " + shellQuoted(privateData()) + " --threshold -3");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("PrivateData unchanged\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Temporal Threshold: -3\n"), std::string::npos) << result.out;
    EXPECT_EQ(readBlock(privateData()), before);
    EXPECT_EQ(fs::last_write_time(privateData()), modified);
}

// The run reads and writes the user's settings whether or not the caller
// gave a runtime folder: a run that makes a folder of its own only for the
// window's runtime files changes no setting. The count of starts, read and
// written back one higher by every start, shows both. (The window itself,
// changed in nothing, writes nothing.)
TEST_F(ConfigureCommandTest, TheUsersSettingsAreUsedWithOrWithoutARuntimeFolder) {
    const fs::path settings = folder_ / "home" / "config" / "Korvane" / "Lumora AVX 64.conf";
    fs::create_directories(folder_ / "run");
    fs::permissions(folder_ / "run", fs::perms::owner_all);
    const std::pair<const char*, std::string> runtimes[] = {
        {"a runtime folder", "XDG_RUNTIME_DIR=" + shellQuoted(folder_ / "run")},
        {"no runtime folder", "-u XDG_RUNTIME_DIR"},
    };
    for (const auto& [name, environment] : runtimes) {
        SCOPED_TRACE(name);
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << "[General]\nStartCount=41\n";
        const ToolRun result =
            run(environment + " QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=apply",
                "--private-data " + shellQuoted(privateData()));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(fileText(settings).find("\nStartCount=42"), std::string::npos)
            << fileText(settings);
    }
}

// An all-zero block makes the window ask the Standard-mode question before
// it shows: the script answers it and goes on to its action. The tool is
// given a minute, far more than it needs, so that a script that does not
// answer fails the test instead of holding it.
TEST_F(ConfigureCommandTest, AnswersAQuestionAskedBeforeTheWindowShows) {
    const fs::path zeros = folder_ / "zeros.bin";
    ASSERT_TRUE(writeBlockFile(zeros.string(), std::vector<uint8_t>(kPrivateDataBytes, 0)));
    const ToolRun result = run("QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=cancel",
                               "--private-data " + shellQuoted(zeros), "timeout 60");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("lumora-host: answered: Lumora is about to switch to Standard mode."),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("PrivateData unchanged\n"), std::string::npos) << result.out;
}

// A script that has not closed the window when its time is up ends the tool:
// the message names the time it had, the exit code is 1 and the block is
// left as it was. The filter-settings action waits three seconds after the
// window shows, so a script given two is always still running.
TEST_F(ConfigureCommandTest, AScriptOutOfTimeEndsTheToolAndSaysHowLongItHad) {
    const std::vector<uint8_t> before = readBlock(privateData());
    const ToolRun result =
        run("QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=filter-settings-apply "
            "LUMORA_HOST_WINDOW_SECONDS=2",
            "--private-data " + shellQuoted(privateData()), "timeout 60");
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find(
                  "lumora-host: the window script did not finish within 2 seconds; giving up\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("PrivateData written"), std::string::npos) << result.out;
    EXPECT_EQ(readBlock(privateData()), before);
}

TEST_F(ConfigureCommandTest, RefusesWhatCannotOpenTheWindow) {
    struct Case {
        const char* name;
        std::string environment;
        std::string arguments;
        const char* message;
    };
    const std::string block = "--private-data " + shellQuoted(privateData());
    const Case cases[] = {
        {"no display", "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM", block,
         "configure needs a display: set DISPLAY, or QT_QPA_PLATFORM=offscreen"},
        {"xcb named, no display", "-u DISPLAY -u XDG_SESSION_TYPE QT_QPA_PLATFORM=xcb", block,
         "configure needs a display: set DISPLAY, or QT_QPA_PLATFORM=offscreen"},
        {"xcb named, an empty display", "-u XDG_SESSION_TYPE DISPLAY= QT_QPA_PLATFORM=xcb", block,
         "configure needs a display: set DISPLAY, or QT_QPA_PLATFORM=offscreen"},
        {"only a Wayland display, which Qt does not pick by itself",
         "-u DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE WAYLAND_DISPLAY=wayland-0", block,
         "configure needs a display: set DISPLAY, or QT_QPA_PLATFORM=offscreen"},
        // On GNOME too (its sessions spell it in capitals) Qt as built here
        // tries Wayland first, and goes on to X where Wayland cannot start.
        {"a Wayland session on GNOME, no display",
         "-u DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_DESKTOP XDG_SESSION_TYPE=wayland "
         "WAYLAND_DISPLAY=wayland-0 XDG_CURRENT_DESKTOP=GNOME",
         block, "configure needs a display: set DISPLAY, or QT_QPA_PLATFORM=offscreen"},
        {"a Wayland session on Ubuntu's GNOME, no display",
         "-u DISPLAY -u QT_QPA_PLATFORM XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-0 "
         "XDG_CURRENT_DESKTOP=ubuntu:GNOME XDG_SESSION_DESKTOP=ubuntu",
         block, "configure needs a display: set DISPLAY, or QT_QPA_PLATFORM=offscreen"},
        {"frame past the clip", "QT_QPA_PLATFORM=offscreen", block + " --frame 3",
         "the clip has no frame 3"},
        {"unknown window action", "QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=wait", block,
         "LUMORA_HOST_WINDOW_ACTION is apply, cancel, close, auto-profile-apply or "
         "filter-settings-apply"},
        {"script time beyond its range",
         "QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=apply LUMORA_HOST_WINDOW_SECONDS=481",
         block, "LUMORA_HOST_WINDOW_SECONDS wants a whole number from 1 to 480: 481"},
        {"script time not a number",
         "QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=apply LUMORA_HOST_WINDOW_SECONDS=",
         block, "LUMORA_HOST_WINDOW_SECONDS wants a whole number from 1 to 480: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun result = run(c.environment, c.arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("lumora-host: " + std::string(c.message) + "\n"),
                  std::string::npos)
            << result.err;
    }
}

// Every file under `folder`, with its size: what a run wrote there.
std::string filesUnder(const fs::path& folder) {
    std::string files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        files += entry.path().string();
        if (entry.is_regular_file()) files += " " + std::to_string(entry.file_size());
        files += "\n";
    }
    return files;
}

// A display that cannot be opened, on every platform setting that opens
// the X display (Qt's default, and xcb named): the tool says so naming
// DISPLAY and the reason, exits 1 (no signal) and writes nothing. A screen
// the server lacks is tried on a server of the test's own. The offscreen
// platform needs no display, whatever DISPLAY holds.
TEST_F(ConfigureCommandTest, ADisplayThatCannotBeOpenedIsToldAndNothingIsWritten) {
    struct Display {
        std::string name;
        std::string environment;  // DISPLAY, or nothing where the launcher sets it
        std::string launcher;
        std::string message;  // after "cannot open the display "
    };
    const std::string none = testing_support::displayWithoutServer();
    std::vector<Display> displays = {
        {"no server", "DISPLAY=" + none, "",
         "DISPLAY=" + none + ": no X server answers there, or it refused the connection"},
        {"malformed", "DISPLAY=bogus", "",
         "DISPLAY=bogus: not a display name such as :0, :0.1 or host:0"},
        {"malformed number", "DISPLAY=:x1", "",
         "DISPLAY=:x1: not a display name such as :0, :0.1 or host:0"},
    };
    if (xvfbRunInstalled()) {
        // Far past the server's one screen, and the next one after it.
        for (const std::string screen : {"5", "1"}) {
            displays.push_back(
                {"screen " + screen + " of a one-screen server", "",
                 "xvfb-run -a -s '-screen 0 64x64x24' sh -c "
                 "'DISPLAY=\"$DISPLAY." +
                     screen + "\" exec \"$0\" \"$@\"'",
                 "DISPLAY=:*." + screen + ": the X server there has no screen " + screen + "*"});
        }
    }
    const std::pair<const char*, const char*> platforms[] = {
        {"Qt's default platform", "-u QT_QPA_PLATFORM -u XDG_SESSION_TYPE"},
        {"xcb", "-u XDG_SESSION_TYPE QT_QPA_PLATFORM=xcb"},
        {"a list of xcb entries", "-u XDG_SESSION_TYPE 'QT_QPA_PLATFORM=xcb:x=1;xcb'"},
    };
    const std::string block = "--private-data " + shellQuoted(privateData());
    const std::vector<uint8_t> before = readBlock(privateData());
    const std::string folderBefore = filesUnder(folder_);
    for (const Display& display : displays) {
        for (const auto& [platform, words] : platforms) {
            SCOPED_TRACE(std::string(display.name) + ", " + platform);
            const ToolRun result = run(
                std::string(words) + " " + display.environment + " LUMORA_HOST_WINDOW_ACTION=apply",
                block, display.launcher);
            EXPECT_EQ(result.exitCode, 1) << result.err;
            EXPECT_TRUE(hasLine(
                result.err, "lumora-host: configure cannot open the display " + display.message))
                << result.err;
            EXPECT_EQ(readBlock(privateData()), before);
            fs::remove(folder_ / "out.txt");
            fs::remove(folder_ / "err.txt");
            EXPECT_EQ(filesUnder(folder_), folderBefore) << "nothing is written";
        }
    }
    for (const Display& display : displays) {
        SCOPED_TRACE(std::string(display.name) + ", offscreen");
        const ToolRun offscreen =
            run("QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=cancel " + display.environment,
                block, display.launcher);
        EXPECT_EQ(offscreen.exitCode, 0) << offscreen.err;
        EXPECT_NE(offscreen.out.find("PrivateData unchanged\n"), std::string::npos)
            << offscreen.out;
    }
}

}  // namespace
}  // namespace lumora
