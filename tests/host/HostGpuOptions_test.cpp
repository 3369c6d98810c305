// `lumora-host` with GPU devices: --gpu and --gpu-only on a render, the
// private settings copy they make, and the detection log of registration.

#include <gtest/gtest.h>

#include <QSettings>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GpuClipFixture.h"
#include "HostToolRun.h"
#include "gpu/GpuSettingsText.h"
#include "gpu/PerformanceSettings.h"
#include "gpu/PoclSelection.h"
#include "gpu/opencl/OpenClDevicePolicy.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"
#include "host/tools/HostRunSettings.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Adds only its own name to the base fixture, which supplies the folder, the clip and the helpers
// that run the tool.
class HostGpuOptionsTest : public GpuClipFixture {
protected:
    HostGpuOptionsTest() : GpuClipFixture("HostGpuOptions") {}
};

// The GPU stages work on whole levels and dither by position; a frame they
// filter stays within the whole-frame GPU tolerance of the CPU's frame (a
// few samples differ by up to about eight levels).
TEST_F(HostGpuOptionsTest, RenderWithThePoclDeviceMatchesTheCpuRender) {
    const std::string cpu = (folder_ / "cpu_%04d.ppm").string();
    const ToolRun cpuRun = renderTo(cpu, "--threads 2");
    ASSERT_EQ(cpuRun.exitCode, 0) << cpuRun.err;
    // The comparison below is only as good as this count: three samples for each pixel of every
    // frame. Without it, two empty results would agree.
    const std::vector<uint16_t> expected = samples(cpu);
    ASSERT_EQ(expected.size(), size_t(kGpuClipFrames) * kGpuClipWidth * kGpuClipHeight * 3);
    // Taken before the GPU renders and compared after them, so that a render which writes its
    // chosen devices into the user's own file shows up.
    const std::string settingsBefore = fileText(settingsFile());

    // One round shares the work between CPU threads and the device, the other leaves it to the
    // device alone. Both write to the same names, so each round is compared before the next one
    // starts.
    for (const char* options : {"--gpu 0 --threads 3", "--gpu 0 --gpu-only"}) {
        const std::string output = (folder_ / "gpu_%04d.ppm").string();
        const ToolRun r = renderTo(output, options);
        ASSERT_EQ(r.exitCode, 0) << options << ": " << r.err;
        // The summary is checked besides the exit code, so that frames handed through unfiltered
        // cannot count as rendered.
        EXPECT_NE(r.out.find("rendered 3 frames (0 failed, 0 passed through unfiltered)"),
                  std::string::npos)
            << r.out;
        const std::vector<uint16_t> got = samples(output);
        ASSERT_EQ(got.size(), expected.size());
        int largest = 0;
        // Keeps the worst difference over all samples of all frames. Samples of 100 and 107 differ
        // by 7 and pass, while a single pair 11 apart fails the round.
        for (size_t i = 0; i < got.size(); ++i)
            largest = std::max(largest, std::abs(int(got[i]) - int(expected[i])));
        EXPECT_LE(largest, 10) << options;
    }
    EXPECT_EQ(fileText(settingsFile()), settingsBefore);

    // Damaged lines that once made every render with --gpu fail: the copy
    // is made from what the plug-in reads (HostRunSettingsTest compares
    // them value by value), and the render goes on.
    for (const char* text : {"[General]\nNumThreads=2\njust a line\n", "[Gen"}) {
        SCOPED_TRACE(text);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the tool starts and reads it.
        std::ofstream(settingsFile(), std::ios::trunc) << text;
        const ToolRun r = renderTo((folder_ / "damaged_%04d.ppm").string(), "--gpu 0");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The damage has to survive byte for byte: the run may neither repair nor rewrite the file
        // it copied from.
        EXPECT_EQ(fileText(settingsFile()), text);
    }
}

// The library's own start-up takes the devices: its configuration window
// names the threads and the GPU it filters with (the user's settings hold 2
// threads, so that a count left out shows).
TEST_F(HostGpuOptionsTest, TheLibraryTakesTheChosenDevices) {
    struct Case {
        const char* options;
        const char* uses;
    };
    // The wording changes with the count (1 core, 2 cores), and with --gpu-only no cores are named
    // at all, although the settings hold 2 threads.
    const Case cases[] = {
        {"--threads 1", "using 1 CPU core"},
        {"--threads 2", "using 2 CPU cores"},
        {"--gpu 0 --threads 3", "using 3 CPU cores and 1 GPU"},
        {"--gpu 0 --gpu-only", "using 1 GPU"},
    };
    for (const Case& c : cases) {
        // The offscreen Qt platform lets the window open without a display, and the action to take
        // on it comes from the environment, so nobody has to press a button.
        const ToolRun r =
            run("configure --input " + shellQuoted(inputPattern()) + " " + c.options,
                poclEnvironment() + " QT_QPA_PLATFORM=offscreen LUMORA_HOST_WINDOW_ACTION=cancel");
        EXPECT_EQ(r.exitCode, 0) << c.options << ": " << r.err;
        // The star covers whatever precedes the title, but the text after it has to reach the end
        // of the line unbroken. A title ending in "using 2 CPU cores and 1 GPU)" therefore fails
        // the --gpu-only case, which wants "(64-bit; using 1 GPU)".
        EXPECT_TRUE(hasLine(
            r.err, "lumora-host: window: *Lumora plug-in (64-bit; " + std::string(c.uses) + ")"))
            << c.options << ": " << r.err;
    }
}

// Each case brings its own environment because one of them needs a machine that shows no devices.
// The value 1 is a valid number without a device behind it, while -1 and x are refused as numbers.
TEST_F(HostGpuOptionsTest, UnknownDevicesAndLoneGpuOnlyAreRefused) {
    struct Case {
        const char* options;
        std::string environment;
        std::string message;
    };
    // The first message stops right after "0: " because the device name that follows depends on
    // the machine.
    const Case cases[] = {
        {"--gpu 1", poclEnvironment(),
         "lumora-host: --gpu 1: no such GPU device; the usable ones are:\n  0: "},
        {"--gpu 0", "LUMORA_OPENCL_DEVICES=none",
         "lumora-host: --gpu 0: no usable GPU device was found on this machine\n(lumora-host "
         "registration prints the GPU detection log)\n"},
        {"--gpu -1", poclEnvironment(),
         "lumora-host: --gpu wants a whole number from 0 to 15: -1\n"},
        {"--gpu x", poclEnvironment(), "lumora-host: --gpu wants a whole number from 0 to 15: x\n"},
        {"--gpu-only", poclEnvironment(), "lumora-host: --gpu-only needs --gpu N\n"},
    };
    for (const Case& c : cases) {
        const std::string output = (folder_ / "refused_%04d.ppm").string();
        const ToolRun r = run("render --input " + shellQuoted(inputPattern()) + " --output " +
                                  shellQuoted(output) + " " + c.options,
                              c.environment);
        EXPECT_EQ(r.exitCode, 1) << c.options;
        // Searching backwards from position 0 can only match at the very start, so this asks
        // whether the error output begins with the message. Whatever follows it is left open.
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.options << ": " << r.err;
        // A refusal has to come before any output, so not even frame 0 may have been written.
        EXPECT_FALSE(fs::exists(numberedPath(output, 0))) << c.options;
    }
}

TEST_F(HostGpuOptionsTest, BenchmarkTimesTheChosenDevice) {
    const ToolRun timed = run("benchmark --size 64x48 --radius 1 --threads 2 --gpu 0");
    EXPECT_EQ(timed.exitCode, 0) << timed.err;
    // The text ends at the opening bracket because the device's name comes next.
    EXPECT_NE(timed.out.find("CPU threads: 2\nGPU devices: 0 ("), std::string::npos) << timed.out;
    EXPECT_NE(timed.out.find("\nResult: "), std::string::npos) << timed.out;

    // Device 0 is usable here and device 1 is not. One unknown device refuses the whole run, so no
    // result may appear for the good one either.
    const ToolRun refused = run("benchmark --size 64x48 --gpu 0 --gpu 1");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err.rfind("lumora-host: --gpu 1: no such GPU device", 0), 0u) << refused.err;
    EXPECT_EQ(refused.out.find("Result"), std::string::npos) << refused.out;
}

TEST_F(HostGpuOptionsTest, RegistrationPrintsTheDetectionLog) {
    const ToolRun r = run("registration");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const size_t log =
        r.out.find("GPU detection log:\nLooking for NVIDIA CUDA-capable devices...\n");
    // Has to stop the test on a miss: substr throws when it is given npos as its start.
    ASSERT_NE(log, std::string::npos) << r.out;
    // Cutting the output at the heading keeps the searches below from matching anything printed
    // before the log.
    const std::string text = r.out.substr(log);
    EXPECT_NE(text.find("\n\nLooking for AMD OpenCL-capable devices...\nOpenCL initialized "
                        "successfully.\nChecking OpenCL GPU #1:\nGPU device name is: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Check passed - will attempt to use the device\n"), std::string::npos);
}

// The private copy keeps the user's other settings and enables exactly the
// chosen devices, in the form the plug-in reads at its start.
TEST(HostRunSettingsTest, PrivateCopyEnablesExactlyTheChosenDevices) {
    if (!test::selectPocl()) GTEST_SKIP() << test::poclSkipReason();
    const fs::path folder = gpuTestFolder("HostRunSettings");
    const fs::path user = folder / "home" / "config";
    // An ofstream creates the file but no folders, so home/config/Korvane must already exist in
    // the test folder.
    std::ofstream(user / "Korvane" / "Lumora AVX 64.conf")
        << "[General]\nNumThreads=2\nColorTheme=1\n";
    const std::string userText = fileText(user / "Korvane" / "Lumora AVX 64.conf");
    const char* savedHome = std::getenv("XDG_CONFIG_HOME");
    // The text is copied because the pointer from getenv may no longer hold after setenv.
    // Afterwards savedHome serves only to tell whether the variable was set.
    const std::string saved = savedHome != nullptr ? savedHome : "";
    setenv("XDG_CONFIG_HOME", user.c_str(), 1);
    const OpenClDevicePolicy savedPolicy = openClDevicePolicy();
    setOpenClDevicePolicy(poclDevicePolicy());
    {
        PrivateRunSettings::Choice choice;
        choice.threads = 3;
        choice.devices = {0};
        choice.gpuOnly = true;
        const PrivateRunSettings settings(choice);
        // Read after the settings object is made, since making it points XDG_CONFIG_HOME at the
        // folder of the copy.
        const std::string copy =
            std::string(std::getenv("XDG_CONFIG_HOME")) + "/Korvane/Lumora AVX 64.conf";
        // Two steps up from the file lead past Korvane to the configuration folder. If that were
        // the user's, the checks below would read the original instead of a copy.
        ASSERT_NE(fs::path(copy).parent_path().parent_path(), user);
        QSettings store(QString::fromStdString(copy), QSettings::IniFormat);
        // The user's 2 threads give way to the chosen 3, while the colour theme, which nobody
        // chose, is carried over.
        EXPECT_EQ(store.value("NumThreads").toInt(), 3);
        EXPECT_EQ(store.value("ColorTheme").toInt(), 1);
        EXPECT_EQ(store.value("UseOnlyGPU").toInt(), 1);

        const std::vector<std::string> names = detectedDeviceDisplayNames();
        ASSERT_EQ(names.size(), 1u);
        PerformanceSettings performance;
        // The device counts are filled in before parsing, so that the stored text is read against
        // the one detected name.
        performance.deviceCount = performance.openClDeviceCount = 1;
        const int32_t percents[PerformanceSettings::kMaxDevices] = {100};
        settingsFromString(store.value("GPUDevices").toString().toStdString(), &performance,
                           percents, names);
        EXPECT_EQ(performance.deviceEnabled[0], 1);
        EXPECT_EQ(performance.enabledDeviceCount, 1);
    }
    setOpenClDevicePolicy(savedPolicy);
    // A variable that was unset is removed again and not left behind as an empty one.
    if (savedHome != nullptr)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(fileText(user / "Korvane" / "Lumora AVX 64.conf"), userText);
}

}  // namespace
}  // namespace lumora
