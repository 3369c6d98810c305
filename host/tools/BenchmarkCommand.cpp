#include "host/tools/BenchmarkCommand.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/ProcessorDetection.h"
#include "gpu/GpuStartup.h"
#include "platform/ProcessorTopology.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/BenchmarkTexts.h"
#include "ui/preferences/LMBenchmark.h"

namespace lumora {

namespace {

const char* const kBenchmarkUsage =
    "  lumora-host benchmark [--size WxH] [--interlaced] [--radius N] [--threads N] [--search]\n";

const char* const kBenchmarkHelp =
    "benchmark times the filter on generated frames (default 1920x1080 progressive,\n"
    "radius 0) with --threads CPU threads (default: every logical processor, at most\n"
    "32); --search tries every combination of 1..N threads and the GPU devices and\n"
    "prints the fastest.\n";

struct BenchmarkOptions {
    uint64_t width = 1920;
    uint64_t height = 1080;
    bool interlaced = false;
    uint64_t radius = 0;
    uint64_t threads = 0;
    bool search = false;
};

struct UsageError {
    std::string message;
};

uint64_t wholeNumber(const std::string& text, uint64_t lowest, uint64_t highest, const char* what) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || value < lowest || value > highest) {
        throw UsageError{std::string(what) + " wants a whole number from " +
                         std::to_string(lowest) + " to " + std::to_string(highest) + ": " + text};
    }
    return value;
}

void parseSize(const std::string& text, BenchmarkOptions& options) {
    const size_t x = text.find('x');
    if (x == std::string::npos) throw UsageError{"--size wants WIDTHxHEIGHT: " + text};
    // The engine filters frames of at least 40 x 40 samples.
    options.width = wholeNumber(text.substr(0, x), 40, 16384, "--size width");
    options.height = wholeNumber(text.substr(x + 1), 40, 16384, "--size height");
}

BenchmarkOptions parseBenchmarkOptions(int count, char** words) {
    BenchmarkOptions options;
    for (int i = 0; i < count; ++i) {
        const std::string name = words[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= count) throw UsageError{name + " wants a value"};
            return words[++i];
        };
        if (name == "--size") {
            parseSize(value(), options);
        } else if (name == "--interlaced") {
            options.interlaced = true;
        } else if (name == "--radius") {
            options.radius = wholeNumber(value(), 0, 5, "--radius");
        } else if (name == "--threads") {
            options.threads = wholeNumber(value(), 1, 32, "--threads");
        } else if (name == "--search") {
            options.search = true;
        } else {
            throw UsageError{"unknown option " + name};
        }
    }
    if (options.interlaced && options.height < 80) {
        throw UsageError{"interlaced frames need a height of at least 80"};
    }
    return options;
}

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
                     kBenchmarkUsage, kBenchmarkHelp);
        return 1;
    }
    detectProcessorCores();
    const uint64_t threads =
        options.threads != 0
            ? options.threads
            : uint64_t(std::clamp<int64_t>(queryProcessorCounts().logicalProcessors, 1, 32));
    startupGpu();

    static int qtArgc = 1;
    static char qtName[] = "lumora-host";
    static char* qtArgv[] = {qtName, nullptr};
    QCoreApplication application(qtArgc, qtArgv);

    bool succeeded = false;
    {
        LMBenchmark benchmark(cmLumaRec601, threads);
        benchmark.setFrameSize(options.width, options.height);
        benchmark.setInterlaced(options.interlaced);
        benchmark.setTemporalRadius(options.radius);
        ProcessingResources resources = ProcessingResources::current();
        resources.cpuThreads = threads;
        benchmark.setResources(resources);

        BenchmarkRunner runner(nullptr, &benchmark);
        QObject::connect(&runner, &BenchmarkRunner::logMessage, &printLog);
        QObject::connect(&runner, &BenchmarkRunner::bestParametersDetected,
                         [&](bool gpuError) { succeeded = !gpuError; });
        QObject::connect(&runner, &BenchmarkRunner::measured,
                         [&](bool gpuError) { succeeded = !gpuError; });
        QObject::connect(&runner, &BenchmarkRunner::stopped, &application, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        if (options.search) {
            runner.startDetect();
        } else {
            std::printf("Frame: %s\nCPU threads: %llu\n",
                        frameText(options.width, options.height, options.interlaced, options.radius)
                            .c_str(),
                        (unsigned long long)threads);
            std::fflush(stdout);
            runner.startMeasure();
        }
        application.exec();

        if (succeeded) {
            std::printf("Result: %s\n", benchmark.resultText(benchmark.resultFps()).c_str());
        } else if (benchmark.gpuErrorOccurred()) {
            std::printf("Result: GPU error occurred\n");
        } else {
            std::printf("Result: none, the benchmark was stopped\n");
        }
    }
    shutdownGpu();
    return succeeded ? 0 : 1;
}

}  // namespace lumora
