/*
 * Turns the arguments of lumora-host into an Options value, guided by one table of options and of
 * the commands that use them. The help text is written from the same table, so an option added
 * there changes both the usage and what a command accepts. parseOptions settles the command first,
 * then walks the arguments once: the table may refuse an option, its value is read and stored, and
 * after the loop come the checks that need the whole line. A bad argument ends the process through
 * fail, so no error is returned to the caller. runSettingsChoice then picks out what
 * PrivateRunSettings needs.
 */
#include "host/tools/HostCommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "gpu/PerformanceSettings.h"
#include "host/PluginLibrary.h"

namespace lumora {

namespace {

// Every option of lumora-host, as the usage lists it.
std::vector<ToolOption> hostOptions() {
    // An entry whose second text is empty is a switch: parseOptions reads no value after it and
    // hands it to readSwitch instead of readOption. Both pass silently over a name they have no
    // branch for, so a new entry here stores nothing until one of them gets a branch.
    return {
        {"--plugin", "LIB", "the plug-in library (default: the one built with the tool)", true},
        {"--input", "FRAMES", "the clip", true},
        {"--output", "FRAMES", "render: the frames rendered; make-profile: the profile made", true},
        {"--first", "N", "the number of the clip's first file (default 0)"},
        {"--raw", "WxH", "the size of a raw stream's frames"},
        {"--raw-format", "rgb24|rgb48le", "the samples of a raw stream (default rgb24)"},
        {"--frame", "N",
         "the frame to make the profile from, or to open the window on (default 0)"},
        {"--profile", "F.dnp", "make \"PrivateData\" as Apply does", true},
        {"--preset", "F.lfp", "with --profile: the filter settings Apply gives it", true},
        {"--private-data", "FILE", "a stored 10096-byte block (instead of --profile and --preset)",
         true},
        {"--save-private-data", "FILE",
         "render: write the block used; configure: where a block Apply changed is written", true},
        {"--radius", "N", "\"Temporal Radius\", 0 to 5 (benchmark: default 0)"},
        {"--threshold", "X", "\"Temporal Threshold\", -100 to 150"},
        {"--interlaced", "", "\"Video Scan Type\" interlaced (benchmark: interlaced frames)"},
        {"--adaptive", "", "\"Adaptive Filtration\" on"},
        {"--lower-field-first", "", "frames report field order 2"},
        {"--host-format", "8|2.14",
         "component type of the host frames (default: 8 for 8-bit input, else 2.14)"},
        {"--threads", "N",
         "CPU threads of the effect for this run (a private copy of the settings says so; "
         "benchmark: the threads timed)"},
        {"--gpu", "N",
         "filter with GPU device N as well (repeatable; devices as numbered in the detection log, "
         "usable ones from 0); a private copy of the settings enables exactly these devices"},
        {"--gpu-only", "", "with --gpu: filter on the GPU devices only"},
        {"--size", "WxH", "the size of the frames timed (default 1920x1080)"},
        {"--search", "", "time every combination of threads and GPU devices and name the fastest"},
    };
}

// The options each command uses: the frames it reads and writes, and what
// reaches the effect.
std::vector<ToolCommand> hostCommands() {
    const std::vector<CommandOption> clip = {{"--first"}, {"--raw"}, {"--raw-format"}};
    // Shared by render and configure, which both run the effect. make-profile takes only
    // --host-format of these, and benchmark has a list of its own.
    const std::vector<CommandOption> effect = {{"--plugin"},
                                               {"--profile"},
                                               {"--preset"},
                                               {"--private-data"},
                                               {"--save-private-data"},
                                               {"--radius"},
                                               {"--threshold"},
                                               {"--interlaced"},
                                               {"--adaptive"},
                                               {"--lower-field-first"},
                                               {"--host-format"},
                                               {"--threads"},
                                               {"--gpu", false, true},
                                               {"--gpu-only"}};
    // Flattens the groups into one list, in the order they are passed.
    const auto join = [](std::vector<std::vector<CommandOption>> parts) {
        std::vector<CommandOption> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const CommandOption input{"--input", true};
    return {
        {"registration", {{"--plugin"}}},
        {"render", join({{input, {"--output", true}}, clip, effect})},
        {"make-profile", join({{input, {"--output", true, false, "PROFILE.dnp"}},
                               clip,
                               {{"--frame"}, {"--host-format"}}})},
        {"configure", join({{input}, clip, {{"--frame"}}, effect})},
        {"benchmark",
         {{"--size"},
          {"--interlaced"},
          {"--radius"},
          {"--threads"},
          {"--search"},
          {"--gpu", false, true},
          {"--gpu-only"}}},
    };
}

std::string makeUsage() {
    const CommandOptionTable& table = hostOptionTable();
    std::string usage = "usage:\n  lumora-host --help | -h\n";
    for (const ToolCommand& command : table.commands()) usage += table.synopsis(command.name);
    return usage +
           "\n"
           "FRAMES is a printf pattern of numbered PPM/PAM files (frame_%04d.ppm, numbered\n"
           "from --first) or '-' for a raw RGB stream of frames of --raw WxH (standard\n"
           "input, or render's standard output: then --raw is the size of the clip's\n"
           "frames). A command refuses every option it does not use.\n"
           "registration also prints the GPU detection log of this machine.\n"
           "configure opens the configuration window on frame N with the parameters the\n"
           "options give (it needs DISPLAY, or QT_QPA_PLATFORM=offscreen). When\n"
           "Apply changed \"PrivateData\", the block is written to --save-private-data,\n"
           "else back to --private-data; \"Temporal Threshold\" is printed.\n"
           "benchmark times the filter on generated frames (lumora-host benchmark --help).\n"
           "options:\n" +
           table.optionList();
}

}  // namespace

// Built on the first call and kept until the process ends, so references into it stay valid. As a
// local static it cannot be used before it is constructed, whatever the order in which other
// files' globals are set up.
const CommandOptionTable& hostOptionTable() {
    static const CommandOptionTable table("lumora-host", hostOptions(), hostCommands());
    return table;
}

// Made once, from hostOptionTable, when first needed: a run without a usage message or help never
// builds it.
const std::string& hostUsage() {
    static const std::string usage = makeUsage();
    return usage;
}

// std::exit does not unwind the stack: destructors of local objects, such as a PrivateRunSettings
// in a caller, do not run on this path. Cleanup that has to happen on failure cannot rest on them.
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

// `what` names the option for the message numberIn leaves in error. An empty result ends the
// process, so callers use the returned number without a check.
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
    // Loses nothing: the value was held between two int32_t bounds, although the reader works in
    // 64 bits.
    return int32_t(*value);
}

// Splits at the first lower-case x: "1920x1080" gives width 1920 and height 1080, while
// "1920X1080" ends with the message. Both sides start at 1, so a size of 0 in Options means that
// --raw was not given.
void parseRawSize(const std::string& text, Options& options) {
    const size_t x = text.find('x');
    if (x == std::string::npos) fail("--raw wants WIDTHxHEIGHT");
    options.rawWidth = toIntIn(text.substr(0, x), 1, kHighestRawSide, "--raw width");
    options.rawHeight = toIntIn(text.substr(x + 1), 1, kHighestRawSide, "--raw height");
}

bool asksForHelp(const std::string& argument) {
    return argument == "--help" || argument == "-h";
}

// Help that was asked for goes to standard output with exit code 0. The usage shown with a mistake
// goes through fail, to standard error with exit code 1.
[[noreturn]] void showUsage() {
    std::fputs(hostUsage().c_str(), stdout);
    std::exit(0);
}

// Reads the value of `name`, an option the command uses, into options.
void readOption(const std::string& name, const std::string& value, Options& options) {
    // A repeated option overwrites its earlier value: "--first 3 --first 7" leaves 7. --gpu
    // appends instead, so "--gpu 0 --gpu 1" selects both devices. Its range only keeps the index
    // below kMaxDevices; whether this machine has such a device is found out in
    // detectHostGpuDevices.
    if (name == "--plugin")
        options.plugin = value;
    else if (name == "--input")
        options.input = value;
    else if (name == "--output")
        options.output = value;
    else if (name == "--first")
        options.first = toIntIn(value, 0, kHighestFrameNumber, "--first");
    else if (name == "--raw")
        parseRawSize(value, options);
    else if (name == "--raw-format") {
        // Checked before the flag is set, since raw16 has only two states: any other text would
        // otherwise pass for rgb24.
        if (value != "rgb24" && value != "rgb48le") fail("raw formats: rgb24, rgb48le");
        options.raw16 = value == "rgb48le";
    } else if (name == "--profile")
        options.profile = value;
    else if (name == "--preset")
        options.preset = value;
    else if (name == "--private-data")
        options.privateData = value;
    else if (name == "--save-private-data")
        options.savePrivateData = value;
    else if (name == "--radius")
        options.radius = toIntIn(value, 0, kHighestTemporalRadius, "--radius");
    else if (name == "--threshold")
        options.threshold =
            toDoubleIn(value, kLowestTemporalThreshold, kHighestTemporalThreshold, "--threshold");
    else if (name == "--host-format") {
        // Left empty when the option is not given, which tells that case apart from an explicit 8
        // or 2.14.
        options.hostFormat = value;
        if (value != "8" && value != "2.14") fail("--host-format is 8 or 2.14");
    } else if (name == "--frame")
        options.frame = toIntIn(value, 0, kHighestFrameNumber, "--frame");
    else if (name == "--threads")
        options.threads = toIntIn(value, 1, 32, "--threads");
    else if (name == "--gpu")
        options.gpuDevices.push_back(
            toIntIn(value, 0, PerformanceSettings::kMaxDevices - 1, "--gpu"));
}

// Switches only turn things on, so giving one twice changes nothing and their order does not
// matter.
void readSwitch(const std::string& name, Options& options) {
    if (name == "--interlaced")
        options.interlaced = true;
    else if (name == "--adaptive")
        options.adaptive = true;
    else if (name == "--lower-field-first")
        options.lowerFieldFirst = true;
    else if (name == "--gpu-only")
        options.gpuOnly = true;
}

// Whether a raw stream is read or written: '-' as --input, or as render's
// --output.
bool usesRawStream(const Options& options) {
    // The output counts for render alone. With "render --input frame_%04d.ppm --output -" this is
    // true, and so is usesFrameFiles: one side is a stream, the other is files.
    return options.input == "-" || (options.command == "render" && options.output == "-");
}

// Whether frame files are read or written: a pattern as --input, or as
// render's --output.
bool usesFrameFiles(const Options& options) {
    // An empty input also differs from '-', so this answer means something only once the frames
    // are known to be named.
    return options.input != "-" || (options.command == "render" && options.output != "-");
}

// The options a command uses only beside others: given without them, they
// would be silently ignored.
void refuseOptionsWithoutTheirCounterpart(const Options& options,
                                          const std::set<std::string>& given) {
    const std::string& command = options.command;
    // Judged by the devices collected, not by position: "--gpu-only --gpu 0" is as good as the
    // reverse.
    if (given.count("--gpu-only") != 0 && options.gpuDevices.empty())
        fail("--gpu-only needs --gpu N");
    // A stored block holds its own profile and settings.
    if (!options.privateData.empty() && (!options.profile.empty() || !options.preset.empty()))
        fail(
            "--private-data holds the profile and settings: it cannot be given with --profile or "
            "--preset");
    // A preset tunes the settings that go with a profile.
    if (!options.preset.empty() && options.profile.empty())
        fail("--preset tunes the settings of a --profile: it cannot be given without --profile");
    // Without the frames named, the command says that first.
    const bool framesNamed =
        !options.input.empty() && (command != "render" || !options.output.empty());
    // Also the way out for registration and benchmark, which take no --input.
    if (!framesNamed) return;
    const std::string streamSides =
        command == "render" ? "neither --input nor --output is '-'" : "--input is not '-'";
    // `given` is asked instead of the values, because "--raw-format rgb24" leaves raw16 at its
    // default and would go unnoticed.
    for (const char* rawOption : {"--raw", "--raw-format"}) {
        if (given.count(rawOption) != 0 && !usesRawStream(options))
            fail(command + " does not use " + rawOption + " without a raw stream: " + streamSides);
    }
    // Refused only when no side is made of files: render from '-' to a pattern still uses --first,
    // render from '-' to '-' does not.
    if (given.count("--first") != 0 && !usesFrameFiles(options)) {
        fail(command + " does not use --first without frame files: " +
             (command == "render" ? "--input and --output are both '-'" : "--input is '-'"));
    }
}

}  // namespace

Options parseOptions(int argc, char** argv) {
    // Must come before argv[1] is read.
    if (argc < 2) fail("no command\n" + hostUsage());
    Options options;
    options.command = argv[1];
    // Asked before the command is looked up, as the table would not know "--help" as a command.
    if (asksForHelp(options.command)) showUsage();
    const CommandOptionTable& table = hostOptionTable();
    if (table.command(options.command) == nullptr)
        fail("unknown command " + options.command + "\n" + hostUsage());
    // Set before the loop so that --plugin replaces it.
    options.plugin = defaultPluginPath();
    std::set<std::string> given;
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        // Seen only where an option may stand, and from left to right: a mistake earlier on the
        // line ends the run before the help is reached.
        if (asksForHelp(name)) showUsage();
        // Refused before its value is read: the option has no part here.
        const std::string refusal = table.refusal(options.command, name);
        // A name the table does not know at all gets the full usage; a known option that this
        // command does not use gets just the refusal.
        if (!refusal.empty() && table.option(name) == nullptr) fail(refusal + "\n" + hostUsage());
        if (!refusal.empty()) fail(refusal);
        given.insert(name);
        // The pointer is used unchecked: this relies on the table refusing names it does not know.
        if (table.option(name)->value.empty()) {
            readSwitch(name, options);
        } else {
            if (i + 1 >= argc) fail(name + " wants a value");
            // Steps over the value, so the loop does not take it for an option. A leading '-' does
            // not matter here: "--threshold -20" and "--input -" both hand their text to
            // valueRefusal.
            const std::string value = argv[++i];
            const std::string valueRefusal = table.valueRefusal(name, value);
            if (!valueRefusal.empty()) fail(valueRefusal);
            readOption(name, value, options);
        }
    }
    // Has to wait for the end of the loop, because options may come in any order and a counterpart
    // may be the last argument.
    refuseOptionsWithoutTheirCounterpart(options, given);
    return options;
}

PrivateRunSettings::Choice runSettingsChoice(const Options& options) {
    PrivateRunSettings::Choice choice;
    // 0 when --threads was not given. PrivateRunSettings acts only on a number above 0, and
    // --threads itself starts at 1, so the two cases cannot be confused.
    choice.threads = options.threads;
    choice.devices = options.gpuDevices;
    choice.gpuOnly = options.gpuOnly;
    // Only configure shows a window: for it PrivateRunSettings points XDG_RUNTIME_DIR at its own
    // folder when the present runtime folder is not usable.
    choice.window = options.command == "configure";
    return choice;
}

}  // namespace lumora
