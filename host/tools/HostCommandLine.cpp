#include "host/tools/HostCommandLine.h"

#include <cstdio>
#include <cstdlib>

#include "gpu/PerformanceSettings.h"
#include "host/PluginLibrary.h"

namespace lumora {

const char* const kUsage =
    "usage:\n"
    "  lumora-host --help | -h\n"
    "  lumora-host registration [--plugin LIB]\n"
    "  lumora-host render --input FRAMES --output FRAMES [options]\n"
    "  lumora-host make-profile --input FRAMES --output PROFILE.dnp [--frame N]\n"
    "  lumora-host configure --input FRAMES [--frame N] [render options]\n"
    "  lumora-host benchmark [--size WxH] [--interlaced] [--radius N] [--threads N] [--search]\n"
    "\n"
    "FRAMES is a printf pattern of numbered PPM/PAM files (frame_%04d.ppm, numbered\n"
    "from --first, default 0) or '-' for a raw RGB stream (then --raw WxH and\n"
    "--raw-format rgb24|rgb48le).\n"
    "registration also prints the GPU detection log of this machine.\n"
    "render options:\n"
    "  --profile F.dnp [--preset F.lfp]   make \"PrivateData\" as Apply does\n"
    "  --private-data FILE                a stored 10096-byte block (instead of\n"
    "                                     --profile and --preset)\n"
    "  --save-private-data FILE           write the block used\n"
    "  --radius N  --threshold X  --interlaced  --adaptive\n"
    "  --threads N                        CPU threads of the effect for this run\n"
    "                                     (a private copy of the settings says so)\n"
    "  --gpu N                            filter with GPU device N as well (repeatable;\n"
    "                                     devices as numbered in the detection log,\n"
    "                                     usable ones from 0); a private copy of the\n"
    "                                     settings enables exactly these devices\n"
    "  --gpu-only                         with --gpu: filter on the GPU devices only\n"
    "  --lower-field-first                frames report field order 2\n"
    "  --host-format 8|2.14               component type of the host frames\n"
    "                                     (default: 8 for 8-bit input, else 2.14)\n"
    "configure opens the configuration window on frame N with the parameters the\n"
    "render options give (it needs DISPLAY, or QT_QPA_PLATFORM=offscreen). When\n"
    "Apply changed \"PrivateData\", the block is written to --save-private-data,\n"
    "else back to --private-data; \"Temporal Threshold\" is printed.\n";

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "lumora-host: %s\n", message.c_str());
    std::exit(1);
}

namespace {

// Frame numbers, of a sequence's first file or of the frame to configure.
constexpr int32_t kHighestFrameNumber = 1000000000;
// A raw frame's side; whether its frames fit in memory is the render's matter.
constexpr int32_t kHighestRawSide = 65535;
// The effect's "Temporal Threshold" parameter.
constexpr double kLowestTemporalThreshold = -100.0;
constexpr double kHighestTemporalThreshold = 150.0;

double toDoubleIn(const std::string& text, double lowest, double highest, const char* what) {
    std::string error;
    const std::optional<double> value = numberIn(text, lowest, highest, what, error);
    if (!value) fail(error);
    return *value;
}

int32_t toIntIn(const std::string& text, int32_t lowest, int32_t highest, const char* what) {
    std::string error;
    const std::optional<int64_t> value = wholeNumberIn(text, lowest, highest, what, error);
    if (!value) fail(error);
    return int32_t(*value);
}

void parseRawSize(const std::string& text, Options& options) {
    const size_t x = text.find('x');
    if (x == std::string::npos) fail("--raw wants WIDTHxHEIGHT");
    options.rawWidth = toIntIn(text.substr(0, x), 1, kHighestRawSide, "--raw width");
    options.rawHeight = toIntIn(text.substr(x + 1), 1, kHighestRawSide, "--raw height");
}

bool asksForHelp(const std::string& argument) {
    return argument == "--help" || argument == "-h";
}

[[noreturn]] void showUsage() {
    std::fputs(kUsage, stdout);
    std::exit(0);
}

}  // namespace

Options parseOptions(int argc, char** argv) {
    if (argc < 2) fail(std::string("no command\n") + kUsage);
    Options options;
    options.command = argv[1];
    if (asksForHelp(options.command)) showUsage();
    options.plugin = defaultPluginPath();
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(name + " wants a value");
            return argv[++i];
        };
        if (asksForHelp(name))
            showUsage();
        else if (name == "--plugin")
            options.plugin = value();
        else if (name == "--input")
            options.input = value();
        else if (name == "--output")
            options.output = value();
        else if (name == "--first")
            options.first = toIntIn(value(), 0, kHighestFrameNumber, "--first");
        else if (name == "--raw")
            parseRawSize(value(), options);
        else if (name == "--raw-format") {
            const std::string format = value();
            if (format != "rgb24" && format != "rgb48le") fail("raw formats: rgb24, rgb48le");
            options.raw16 = format == "rgb48le";
        } else if (name == "--profile")
            options.profile = value();
        else if (name == "--preset")
            options.preset = value();
        else if (name == "--private-data")
            options.privateData = value();
        else if (name == "--save-private-data")
            options.savePrivateData = value();
        else if (name == "--radius")
            options.radius = toIntIn(value(), 0, kHighestTemporalRadius, "--radius");
        else if (name == "--threshold")
            options.threshold = toDoubleIn(value(), kLowestTemporalThreshold,
                                           kHighestTemporalThreshold, "--threshold");
        else if (name == "--interlaced")
            options.interlaced = true;
        else if (name == "--adaptive")
            options.adaptive = true;
        else if (name == "--lower-field-first")
            options.lowerFieldFirst = true;
        else if (name == "--host-format") {
            options.hostFormat = value();
            if (options.hostFormat != "8" && options.hostFormat != "2.14")
                fail("--host-format is 8 or 2.14");
        } else if (name == "--frame")
            options.frame = toIntIn(value(), 0, kHighestFrameNumber, "--frame");
        else if (name == "--threads")
            options.threads = toIntIn(value(), 1, 32, "--threads");
        else if (name == "--gpu")
            options.gpuDevices.push_back(
                toIntIn(value(), 0, PerformanceSettings::kMaxDevices - 1, "--gpu"));
        else if (name == "--gpu-only")
            options.gpuOnly = true;
        else
            fail("unknown option " + name + "\n" + kUsage);
    }
    if (options.gpuOnly && options.gpuDevices.empty()) fail("--gpu-only needs --gpu N");
    // A stored block holds its own profile and settings: a profile or preset
    // given beside it would be silently ignored.
    if (!options.privateData.empty() && (!options.profile.empty() || !options.preset.empty()))
        fail(
            "--private-data holds the profile and settings: it cannot be given with --profile or "
            "--preset");
    // A preset tunes the settings that go with a profile: alone it would be
    // silently ignored.
    if (!options.preset.empty() && options.profile.empty())
        fail("--preset tunes the settings of a --profile: it cannot be given without --profile");
    return options;
}

PrivateRunSettings::Choice runSettingsChoice(const Options& options) {
    PrivateRunSettings::Choice choice;
    choice.threads = options.threads;
    choice.devices = options.gpuDevices;
    choice.gpuOnly = options.gpuOnly;
    choice.window = options.command == "configure";
    return choice;
}

}  // namespace lumora
