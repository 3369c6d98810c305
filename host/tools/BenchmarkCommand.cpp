/*
 * Times the filter engine on generated frames, or searches for the fastest mix of CPU threads and
 * GPU devices, and prints the outcome. The words are first parsed into one options struct; a wrong
 * word leaves the parser as an exception that becomes the usage text and exit code 1 before any
 * GPU work starts. The options then set up a benchmark object, and the chosen devices are written
 * into a copy of the current processing resources that is handed to it. A runner drives the
 * benchmark while a Qt event loop waits for its stop signal, and log lines go to the standard
 * output as they arrive.
 */
#include "host/tools/BenchmarkCommand.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/ProcessorDetection.h"
#include "gpu/GpuSettingsText.h"
#include "gpu/GpuStartup.h"
#include "gpu/PerformanceSettings.h"
#include "host/tools/HostCommandLine.h"
#include "host/tools/HostRunSettings.h"
#include "platform/ProcessorTopology.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/BenchmarkTexts.h"
#include "ui/preferences/LMBenchmark.h"

namespace lumora {

namespace {

std::string benchmarkUsage() {
    return hostOptionTable().synopsis("benchmark");
}

const char* const kBenchmarkHelp =
    "benchmark times the filter on generated frames (default 1920x1080 progressive,\n"
    "radius 0) with --threads CPU threads (default: every logical processor, at most\n"
    "32); --search tries every combination of 1..N threads and the GPU devices and\n"
    "prints the fastest. --gpu N (repeatable) times GPU device N beside the CPU\n"
    "threads, --gpu-only without them; devices are numbered from 0 as in the GPU\n"
    "detection log (lumora-host registration).\n";

struct BenchmarkOptions {
    uint64_t width = 1920;
    uint64_t height = 1080;
    bool interlaced = false;
    uint64_t radius = 0;
    // 0 stands for "not given": the parser takes 1 to 32 only, so runBenchmarkCommand can tell it
    // from a real count and choose one itself.
    uint64_t threads = 0;
    bool search = false;
    std::vector<uint64_t> gpuDevices;
    bool gpuOnly = false;
};

struct UsageError {
    std::string message;
};

// Thrown for --help: the usage goes to the standard output and the command
// ends without an error.
struct HelpRequest {};

// Turns a refused number into a UsageError carrying the text that wholeNumberIn left in `error`.
// Callers pass a `lowest` of 0 or more, so the cast back to unsigned keeps the value.
uint64_t wholeNumber(const std::string& text, uint64_t lowest, uint64_t highest, const char* what) {
    std::string error;
    const std::optional<int64_t> value =
        wholeNumberIn(text, int64_t(lowest), int64_t(highest), what, error);
    if (!value) throw UsageError{error};
    return uint64_t(*value);
}

// Splits at the first "x": "1280x720" gives width 1280 and height 720, while in "640x480x2" the
// whole "480x2" is taken as the height.
void parseSize(const std::string& text, BenchmarkOptions& options) {
    const size_t x = text.find('x');
    if (x == std::string::npos) throw UsageError{"--size wants WIDTHxHEIGHT: " + text};
    // The engine filters frames of at least 40 x 40 samples.
    options.width = wholeNumber(text.substr(0, x), 40, 16384, "--size width");
    options.height = wholeNumber(text.substr(x + 1), 40, 16384, "--size height");
}

// An option given twice keeps its last value, except --gpu, which collects. Rules that involve two
// options are checked after the loop, so the order of the words does not matter to them.
BenchmarkOptions parseBenchmarkOptions(int count, char** words) {
    BenchmarkOptions options;
    for (int i = 0; i < count; ++i) {
        const std::string name = words[i];
        // Takes the next word and moves `i` past it, so a branch must call this exactly once, and
        // only for an option that has a value; otherwise the loop would read a value as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= count) throw UsageError{name + " wants a value"};
            const std::string given = words[++i];
            const std::string valueRefusal = hostOptionTable().valueRefusal(name, given);
            if (!valueRefusal.empty()) throw UsageError{valueRefusal};
            return given;
        };
        if (name == "--help" || name == "-h") throw HelpRequest{};
        // Also another command's option: benchmark would silently ignore it.
        const std::string refusal = hostOptionTable().refusal("benchmark", name);
        if (!refusal.empty()) throw UsageError{refusal};
        if (name == "--size") {
            parseSize(value(), options);
        } else if (name == "--interlaced") {
            options.interlaced = true;
        } else if (name == "--radius") {
            options.radius = wholeNumber(value(), 0, kHighestTemporalRadius, "--radius");
        } else if (name == "--threads") {
            options.threads = wholeNumber(value(), 1, 32, "--threads");
        } else if (name == "--search") {
            options.search = true;
        } else if (name == "--gpu") {
            options.gpuDevices.push_back(
                wholeNumber(value(), 0, PerformanceSettings::kMaxDevices - 1, "--gpu"));
        } else if (name == "--gpu-only") {
            options.gpuOnly = true;
        }
    }
    if (options.gpuOnly && options.gpuDevices.empty()) throw UsageError{"--gpu-only needs --gpu N"};
    if (options.search && !options.gpuDevices.empty()) {
        throw UsageError{"--search tries every device itself; it takes no --gpu"};
    }
    // An interlaced frame holds two fields of half its lines, and each must reach the engine's 40:
    // a height of 60 passes parseSize but would leave fields of 30.
    if (options.interlaced && options.height < 80) {
        throw UsageError{"interlaced frames need a height of at least 80"};
    }
    return options;
}

// The measured resources with the chosen GPU devices enabled; false with a
// message when a number names no usable device.
bool chooseGpuDevices(const BenchmarkOptions& options, ProcessingResources* resources,
                      std::string* error) {
    // Without --gpu the resources keep the device choice they came with.
    if (options.gpuDevices.empty()) return true;
    PerformanceSettings& performance = resources->performance;
    std::fill(std::begin(performance.deviceEnabled), std::end(performance.deviceEnabled), 0);
    for (uint64_t device : options.gpuDevices) {
        // The parser checks only against kMaxDevices; the number of devices present is known here.
        // With two devices, 0 and 1 pass and 2 is refused.
        if (device >= performance.deviceCount) {
            *error = unknownGpuDeviceMessage(int32_t(device), detectedDeviceDisplayNames());
            return false;
        }
        performance.deviceEnabled[device] = 1;
    }
    // Counted from the flags, not from the list of options: "--gpu 1 --gpu 1" enables one device,
    // and the list's size would say two.
    performance.enabledDeviceCount = 0;
    for (int d = 0; d < performance.deviceCount; ++d)
        performance.enabledDeviceCount += performance.deviceEnabled[d];
    performance.gpuOnly = options.gpuOnly ? 1 : 0;
    return true;
}

// Gives text such as "0 (name), 2 (name)", with the numbers --gpu takes. The loop also stops at
// the end of the name list, should that be shorter than the device count.
std::string enabledDeviceNames(const PerformanceSettings& performance) {
    const std::vector<std::string> names = detectedDeviceDisplayNames();
    std::string text;
    for (int d = 0; d < performance.deviceCount && size_t(d) < names.size(); ++d) {
        if (performance.deviceEnabled[d] == 0) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(d) + " (" + names[size_t(d)] + ")";
    }
    return text;
}

// Flushed on each call, so that progress shows at once even where the standard output is a pipe or
// a file and therefore fully buffered.
void printLog(const QString& text, bool newLine) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    if (newLine) std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int runBenchmarkCommand(int argumentCount, char** arguments) {
    BenchmarkOptions options;
    try {
        options = parseBenchmarkOptions(argumentCount, arguments);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "lumora-host: %s\nusage:\n%s%s", error.message.c_str(),
                     benchmarkUsage().c_str(), kBenchmarkHelp);
        return 1;
    } catch (const HelpRequest&) {
        std::printf("usage:\n%s%s", benchmarkUsage().c_str(), kBenchmarkHelp);
        return 0;
    }
    detectProcessorCores();
    // The default is held to the range --threads accepts: 64 logical processors give 32, and a
    // count of 0 gives 1.
    const uint64_t threads =
        options.threads != 0
            ? options.threads
            : uint64_t(std::clamp<int64_t>(queryProcessorCounts().logicalProcessors, 1, 32));
    startupGpu();

    // QCoreApplication keeps references to the count and the array, so both must outlive it. Qt
    // sees only the program name, not the benchmark's options.
    static int qtArgc = 1;
    static char qtName[] = "lumora-host";
    static char* qtArgv[] = {qtName, nullptr};
    QCoreApplication application(qtArgc, qtArgv);

    // Declared outside the block because the exit code needs it after the runner and the benchmark
    // are gone; the block's end destroys them before the shutdownGpu that follows.
    bool succeeded = false;
    {
        LMBenchmark benchmark(cmLumaRec601, threads);
        benchmark.setFrameSize(options.width, options.height);
        benchmark.setInterlaced(options.interlaced);
        benchmark.setTemporalRadius(options.radius);
        ProcessingResources resources = ProcessingResources::current();
        resources.cpuThreads = threads;
        std::string error;
        if (!chooseGpuDevices(options, &resources, &error)) {
            std::fprintf(stderr, "lumora-host: %s\n", error.c_str());
            shutdownGpu();
            return 1;
        }
        benchmark.setResources(resources);

        BenchmarkRunner runner(nullptr, &benchmark);
        QObject::connect(&runner, &BenchmarkRunner::logMessage, &printLog);
        // Queued, because a quit called before exec() starts is lost: if the runner stops already
        // within startDetect or startMeasure, the event waits and still ends the loop.
        QObject::connect(&runner, &BenchmarkRunner::stopped, &application, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        if (options.search) {
            runner.startDetect();
        } else {
            std::printf("Frame: %s\nCPU threads: %llu\n",
                        frameText(options.width, options.height, options.interlaced, options.radius)
                            .c_str(),
                        (unsigned long long)threads);
            if (!options.gpuDevices.empty()) {
                std::printf("GPU devices: %s%s\n",
                            enabledDeviceNames(resources.performance).c_str(),
                            options.gpuOnly ? ", without the CPU threads" : "");
            }
            std::fflush(stdout);
            runner.startMeasure();
        }
        application.exec();

        // The outcome text is printed either way; only hasResult decides between exit code 0 and
        // 1.
        succeeded = benchmark.hasResult();
        std::printf("Result: %s\n", benchmark.outcomeText().c_str());
    }
    shutdownGpu();
    return succeeded ? 0 : 1;
}

}  // namespace lumora
