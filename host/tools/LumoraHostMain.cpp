// lumora-host: a stand-in video editing host for the plug-in library. It
// loads the library, registers it, renders clips through the effect the way
// a host does during playback, and opens the configuration window as the
// effect's "Configure..." button does; it also makes noise profiles for clips.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/QtApplication.h"
#include "engine/FilterEngine.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/WriteDestination.h"
#include "engine/image/Image.h"
#include "engine/scheduling/ImageFilterJobs.h"
#include "host/EffectHost.h"
#include "host/HostFrameConversion.h"
#include "host/HostFramePool.h"
#include "host/LoadingFrameSource.h"
#include "host/Playback.h"
#include "host/PluginLibrary.h"
#include "host/PluginTlsSanitizerOptions.h"
#include "host/PrivateDataBlock.h"
#include "host/ProfileMaking.h"
#include "host/RgbFrameFiles.h"
#include "host/ToolStart.h"
#include "host/tools/BenchmarkCommand.h"
#include "host/tools/ConfigureWindowScript.h"
#include "host/tools/HostCommandLine.h"
#include "host/tools/HostRunSettings.h"
#include "host/tools/OutputChecks.h"
#include "host/tools/ReadAhead.h"
#include "host/tools/RenderFrameInput.h"
#include "host/tools/WriteBehind.h"
#include "profiles/FileErrorMessages.h"
#include "profiles/FileVersionTag.h"
#include "profiles/PresetFile.h"
#include "profiles/ProfileFile.h"

namespace lumora {
namespace {

// ---- Commands ----

// What the command is doing, for the message of a failure that does not say
// it itself: running out of memory, or out of threads.
const char* gStep = "starting";

void nowDoing(const char* step) {
    gStep = step;
}

std::string outOfMemoryMessage() {
    return std::string("out of memory while ") + gStep;
}

// std::thread says only "Resource temporarily unavailable" when the system
// refuses a thread.
std::string failureMessage(const std::exception& error) {
    const auto* systemError = dynamic_cast<const std::system_error*>(&error);
    if (systemError != nullptr &&
        systemError->code() == std::errc::resource_unavailable_try_again) {
        return std::string("cannot create a thread while ") + gStep + ": " +
               systemError->code().message();
    }
    return error.what();
}

// The steps of a command that may fail once its threads run throw their
// message instead of ending the tool at once: on the way out to main, which
// prints it as fail does, the threads are joined, the frames being written
// finished and the private settings let go of.

// Where the run's report goes: standard error when an output has the
// standard output, so that its bytes arrive there alone.
std::FILE* reportStream(const Options& options) {
    return standardOutputTaken(options) ? stderr : stdout;
}

void startHost(EffectHost& host) {
    if (acfFailed(host.startup())) throw std::runtime_error("ACFStartup failed");
    const ACFRESULT registered = host.registerAll();
    if (acfFailed(registered)) throw std::runtime_error("registration failed");
}

void finishHost(EffectHost& host, PluginLibrary& library, std::FILE* report) {
    host.releaseComponents();
    const ACFRESULT unload = host.canUnloadNow();
    host.shutdown();
    const CountingAllocator* allocator = host.allocator();
    std::fprintf(report,
                 "host allocator: %lld allocations, %lld frees, %lld bytes outstanding; "
                 "ACFCanUnloadNow: %s\n",
                 (long long)allocator->allocations(), (long long)allocator->frees(),
                 (long long)allocator->outstandingBytes(), acfFailed(unload) ? "refused" : "ok");
}

int runRegistration(const Options& options) {
    checkOutputs(options);
    PluginLibrary library(options.plugin);
    EffectHost host(library);
    startHost(host);
    std::fputs(registrationReport(host.registration()).c_str(), stdout);
    finishHost(host, library, stdout);
    HostGpuDetection detection;
    std::string error;
    detectHostGpuDevices({}, &detection, &error, /*buildPrograms=*/true);
    std::printf("GPU detection log:\n%s", detection.log.c_str());
    if (!detection.log.empty() && detection.log.back() != '\n') std::fputc('\n', stdout);
    return 0;
}

// The text on one line: the profiles' messages are laid out for a box.
std::string oneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        const bool space = c == '\n' || c == ' ';
        if (space && (line.empty() || line.back() == ' ')) continue;
        line += space ? ' ' : c;
    }
    if (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// Why a profile or preset file did not load: the system's reason when it
// could not be read (systemError, errno after the load), else the profiles'
// message for the format's result code.
std::string loadFailureReason(int code, int systemError,
                              std::string (*formatMessage)(std::string, int)) {
    if (code == kFileCannotOpen)
        return systemError != 0 ? std::strerror(systemError) : "not a regular file";
    const std::string reason = oneLine(formatMessage(std::string(), code));
    return reason.empty() ? "result code " + std::to_string(code) : reason;
}

// Runs load, a profile or preset file's load answering its result code;
// when it fails, throws the message naming the file (a `what`) and why.
// `detail`, when the load filled it in, says more (which value was refused).
void loadOrThrow(const char* what, const std::string& path, const std::function<int()>& load,
                 std::string (*formatMessage)(std::string, int),
                 const std::string* detail = nullptr) {
    errno = 0;
    const int code = load();
    const int systemError = errno;
    if (code != 0) {
        const bool detailed = detail != nullptr && !detail->empty();
        // A file that could not be read: the detail is the reason itself.
        const std::string reason = code == kFileCannotOpen && detailed
                                       ? *detail
                                       : loadFailureReason(code, systemError, formatMessage) +
                                             (detailed ? " (" + *detail + ")" : std::string());
        throw std::runtime_error(std::string("cannot load the ") + what + " " + path + ": " +
                                 reason);
    }
}

// Loads --profile and, when given, --preset over `settings`; throws the
// message that names the file and why it cannot be used.
void loadProfileFiles(const Options& options, NoiseProfile& profile, FilterSettings& settings) {
    std::string unusable;
    loadOrThrow(
        "profile", options.profile,
        [&] { return loadNoiseProfileFile(profile, options.profile.c_str(), nullptr, &unusable); },
        &loadProfileErrorMessage, &unusable);
    if (!options.preset.empty()) {
        std::string refused;
        loadOrThrow(
            "preset", options.preset,
            [&] { return loadFilterPreset(&settings, options.preset.c_str(), &refused); },
            &loadPresetErrorMessage, &refused);
    }
}

std::vector<uint8_t> privateDataFor(const Options& options, EffectHost& host) {
    std::vector<uint8_t> block(kPrivateDataBytes);
    std::string error;
    if (!options.privateData.empty()) {
        if (!readBlockFile(options.privateData, block, error)) throw std::runtime_error(error);
        return block;
    }
    host.parameters().getValue("PrivateData", block.data(), block.size());
    if (options.profile.empty()) return block;
    NoiseProfile profile;
    FilterSettings settings = privateDataSettings(block);
    loadProfileFiles(options, profile, settings);
    if (!applyToPrivateData(block, profile, settings)) {
        throw std::runtime_error("the profile is too large");
    }
    return block;
}

// The files that make "PrivateData" are loaded once before the first frame
// is read: a set-up error ends the tool at once, also when the input is a
// stream that has not sent a frame yet.
void checkSetUpFiles(const Options& options) {
    nowDoing("reading the profile, preset and block");
    if (!options.privateData.empty()) {
        std::vector<uint8_t> block;
        std::string error;
        if (!readBlockFile(options.privateData, block, error)) fail(error);
        return;
    }
    if (options.profile.empty()) return;
    NoiseProfile profile;
    FilterSettings settings;
    loadProfileFiles(options, profile, settings);
}

// The plug-in of a render whose input threads may wait for a stream's
// first frame: a library that cannot be loaded ends the tool at once.
std::unique_ptr<PluginLibrary> loadPluginAtOnce(const std::string& path) {
    try {
        return std::make_unique<PluginLibrary>(path);
    } catch (const std::bad_alloc&) {
        failToolAtOnce(outOfMemoryMessage());
    } catch (const std::exception& error) {
        failToolAtOnce(failureMessage(error));
    }
}

// The effect checks the block when it reads it and passes frames through
// when it cannot filter with it; the user hears why here.
void warnAboutPrivateData(const std::vector<uint8_t>& block) {
    const std::string fault = privateDataFault(block);
    if (!fault.empty()) {
        std::fprintf(stderr,
                     "lumora-host: warning: PrivateData: %s; frames pass through unfiltered\n",
                     fault.c_str());
    } else if (!privateDataHasBuiltProfile(block)) {
        std::fprintf(stderr,
                     "lumora-host: note: PrivateData holds no built noise profile; frames pass "
                     "through unfiltered\n");
    }
}

std::vector<uint8_t> currentPrivateData(const HostParameterSet& parameters) {
    std::vector<uint8_t> block(kPrivateDataBytes);
    parameters.getValue("PrivateData", block.data(), block.size());
    return block;
}

// The block a render uses is saved at once; configure saves the block only
// when the window closes with it changed (reportConfiguration).
void setParameters(const Options& options, EffectHost& host) {
    nowDoing("setting the effect's parameters");
    HostParameterSet& parameters = host.parameters();
    const std::vector<uint8_t> block = privateDataFor(options, host);
    warnAboutPrivateData(block);
    parameters.setValue("PrivateData", block.data(), block.size());
    const bool savesNow = options.command == "render" && !options.savePrivateData.empty();
    if (savesNow && !writeBlockFile(options.savePrivateData, block)) {
        throw std::runtime_error("cannot write " + options.savePrivateData + ": " +
                                 writeFailureReason(options.savePrivateData, errno));
    }
    if (options.radius) parameters.set<int32_t>("Temporal Radius", *options.radius);
    if (options.threshold) parameters.set<double>("Temporal Threshold", *options.threshold);
    parameters.set<int32_t>("Video Scan Type", options.interlaced ? 1 : 0);
    parameters.set<int32_t>("Adaptive Filtration", options.adaptive ? 1 : 0);
}

void reportFailedFrames(const PlaybackResult& result) {
    if (result.failed > 0 && acfFailed(result.firstError)) {
        std::fprintf(stderr, "lumora-host: frame %d failed with 0x%08X\n",
                     int(result.firstFailedFrame), unsigned(result.firstError));
    } else if (result.failed > 0) {
        std::fprintf(stderr, "lumora-host: frame %d failed: no output was written\n",
                     int(result.firstFailedFrame));
    }
    if (result.clipFrames() == 0) std::fprintf(stderr, "lumora-host: no frames\n");
}

// The engine's own judgement of frames of that shape, as the effect hands
// them over.
bool frameSizeCanBeFiltered(const FrameShape& shape, bool interlaced) {
    Image frame;
    frame.width = shape.width;
    frame.height = shape.height;
    frame.frameStructure = interlaced ? fsFieldsStacked : fsFrame;
    return frameIsLargeEnoughToFilter(frame);
}

// Why frames passed through unfiltered, where the host can tell before the
// effect runs, in the order the effect looks: the block, then the frame's
// size (every frame of the clip has its first frame's). Any other reason
// the library's error log gives as it happens.
std::string passThroughReason(const std::vector<uint8_t>& block,
                              const std::optional<FrameShape>& shape, bool interlaced) {
    const std::string fault = privateDataFault(block);
    if (!fault.empty()) return ": PrivateData: " + fault;
    if (!privateDataHasBuiltProfile(block)) return ": PrivateData holds no built noise profile";
    if (shape && !frameSizeCanBeFiltered(*shape, interlaced)) {
        // The engine filters each field of an interlaced frame on its own.
        const int64_t lowest = interlaced ? 2 * kMinimumFilterSize : kMinimumFilterSize;
        return std::string(": the effect filters ") + (interlaced ? "interlaced " : "") +
               "frames of at least " + std::to_string(kMinimumFilterSize) + "x" +
               std::to_string(lowest) + ", and the clip's frames are " +
               std::to_string(shape->width) + "x" + std::to_string(shape->height);
    }
    return " (see the error log above)";
}

// Every frame of the clip once: rendered (written whole, filtered or passed
// through), failed, or not reached after a frame stopped the render; the
// three add up to the clip. A render stopped by a frame that could not be read or
// written says so itself: the frames it failed on the way need no message
// of their own. `passedThroughWhy` follows the count of frames passed through.
void reportPlayback(const PlaybackResult& result, std::FILE* report, bool stopped,
                    const std::string& passedThroughWhy) {
    std::fprintf(report,
                 "rendered %d frames (%d failed, %d passed through unfiltered) at %s frames "
                 "per second, %d not reached, %d in the clip\n",
                 int(result.rendered), int(result.failed), int(result.passedThrough),
                 fixedNumberText(result.framesPerSecond(), 2).c_str(), int(result.notReached),
                 int(result.clipFrames()));
    if (!stopped) reportFailedFrames(result);
    if (result.passedThrough > 0) {
        std::fprintf(stderr,
                     "lumora-host: %d frames passed through unfiltered, the first is frame %d%s\n",
                     int(result.passedThrough), int(result.firstPassedThroughFrame),
                     passedThroughWhy.c_str());
    }
}

// Frames read ahead of the one the effect asks for last: enough to have the
// first window of a temporal filter read by the time the plug-in has started.
constexpr int32_t kReadAheadFrames = 3;
// Output frames in use at once: one rendered into, two waiting to be
// written and one being written.
constexpr size_t kOutputFrames = 4;

// A thread joined when it goes out of scope, also on the way out of an
// exception.
class JoiningThread {
public:
    template <class Fn>
    explicit JoiningThread(Fn fn) : thread_(std::move(fn)) {}
    ~JoiningThread() { thread_.join(); }
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;

private:
    std::thread thread_;
};

// Frames of that shape made on a thread with time to spare. A frame that
// cannot be made now is made, or refused with a message, when it is needed.
void reserveFrames(const std::function<void(const FrameShape&)>& reserve,
                   const std::optional<FrameShape>& shape) {
    if (!shape) return;
    try {
        reserve(*shape);
    } catch (const std::bad_alloc&) {
    }
}

// A raw stream written from frame files is read back by the size --raw
// gives: a size other than the clip's frames' would be ignored. The first
// file stands for the clip, which is held to it frame by frame.
void checkRawSizeOfFrameFiles(const Options& options) {
    if (isStream(options.input) || !isStream(options.output)) return;
    const std::string path = numberedPath(options.input, options.first);
    PnmRowReader first;
    std::string error;
    if (!first.open(path, error)) return;  // the render's own read says why
    const auto size = [](int32_t width, int32_t height) {
        return std::to_string(width) + "x" + std::to_string(height);
    };
    if (first.width() != options.rawWidth || first.height() != options.rawHeight) {
        fail("--raw " + size(options.rawWidth, options.rawHeight) +
             " is not the size of the clip's frames: " + path + " is " +
             size(first.width(), first.height()));
    }
}

int runRender(const Options& options) {
    checkFrames(options.input, "input", options);
    checkFrames(options.output, "output", options);
    checkOutputs(options);
    checkRawSizeOfFrameFiles(options);
    checkSetUpFiles(options);
    nowDoing("starting the render");
    std::FILE* report = reportStream(options);
    const PrivateRunSettings runSettings(runSettingsChoice(options));
    if (isStream(options.input)) widenPipe(fileno(stdin));
    if (isStream(options.output)) widenPipe(fileno(stdout));
    // The first frames are read, and the output frames made, while the
    // plug-in loads and starts.
    FrameInput input(options);
    ReadAhead reader(input, kReadAheadFrames);
    HostFramePool outputs(kOutputFrames);
    // Once the frames' shape is known (at once from the first file's header,
    // after the first frame of a stream), the other input frames and the
    // output frames are made while the plug-in loads and the reader reads.
    JoiningThread inputsMade([&input] {
        // The reader makes the first frame itself.
        reserveFrames(
            [&input](const FrameShape& s) { input.reserveFrames(kReadAheadFrames - 1, s); },
            input.firstShape());
    });
    JoiningThread outputsMade([&input, &outputs] {
        reserveFrames(
            [&outputs](const FrameShape& s) {
                outputs.reserve(kOutputFrames, s.width, s.height, s.componentType);
            },
            input.firstShape());
    });
    const std::unique_ptr<PluginLibrary> plugin = loadPluginAtOnce(options.plugin);
    PluginLibrary& library = *plugin;
    PlaybackResult result;
    std::string failure;
    {
        EffectHost host(library);
        // A set-up error ends the tool at once: the input threads may wait
        // for a stream's first frame, which might never come.
        try {
            startHost(host);
            setParameters(options, host);
            if (acfFailed(host.createEffect())) {
                throw std::runtime_error("the effect could not be created");
            }
        } catch (const std::bad_alloc&) {
            failToolAtOnce(outOfMemoryMessage());
        } catch (const std::exception& error) {
            failToolAtOnce(failureMessage(error));
        }
        nowDoing("rendering the clip");
        WriteBehind writer(options, input);
        LoadingFrameSource source([&](int32_t n) { return reader.load(n); },
                                  isStream(options.input), input.knownCount());
        if (acfFailed(host.beginClip(&source)))
            throw std::runtime_error("createInstanceData failed");
        // After a frame that cannot be read the reader delivers no more,
        // and after one that cannot be written the writer takes no more:
        // the frames rendered before it are written whole.
        result = playClip(
            host, source,
            [&](int32_t n, const std::shared_ptr<const HostFrameBuffer>& frame) {
                return writer.push(n, frame);
            },
            outputs);
        // The effect lets go of its buffers while the last frames are written.
        host.endClip();
        const std::string writeFailure = writer.finish();
        result.writeFailedAt(writer.failedFrame());
        result.readFailedAt(reader.failedFrame());
        failure = !reader.failure().empty() ? reader.failure() : writeFailure;
        // Also when a frame stopped the render: how the frames before it
        // came out, those passed through or failed included.
        if (failure.empty() || result.clipFrames() > 0) {
            // A frame passed through was read: so was a stream's first.
            const std::string why = result.passedThrough == 0
                                        ? std::string()
                                        : passThroughReason(currentPrivateData(host.parameters()),
                                                            input.firstShape(), options.interlaced);
            reportPlayback(result, report, !failure.empty(), why);
        }
        if (failure.empty()) finishHost(host, library, report);
    }
    if (!failure.empty()) throw std::runtime_error(failure);
    return result.everyFrameFiltered() ? 0 : 1;
}

int runMakeProfile(const Options& options) {
    checkFrames(options.input, "input", options);
    if (options.output.empty()) fail("no --output profile given");
    checkOutputs(options);
    std::FILE* report = reportStream(options);
    nowDoing("reading the frame");
    FrameInput input(options);
    // A clip of files is held to its whole numbering, as render holds it.
    const std::optional<int32_t> count = input.knownCount();
    if (count && options.frame >= *count) {
        fail("the clip has no frame " + std::to_string(options.frame));
    }
    std::shared_ptr<HostFrameBuffer> frame;
    for (int32_t n = isStream(options.input) ? 0 : options.frame; n <= options.frame; ++n) {
        frame = input.load(n);
        if (!frame) fail("the clip has no frame " + std::to_string(options.frame));
    }
    nowDoing("making the profile");
    NoiseProfile profile;
    const ProfileMakingResult made = makeProfileFromFrame(*frame, profile);
    std::fprintf(report, "frame %d: %s at %lld,%lld size %lldx%lld\n", int(options.frame),
                 made.message.c_str(), (long long)made.x, (long long)made.y, (long long)made.width,
                 (long long)made.height);
    if (!made.built) fail("no profile made");
    nowDoing("writing the profile");
    if (profile.saveToFile(options.output.c_str(), true) != 0)
        fail("cannot write " + options.output + ": " + writeFailureReason(options.output, errno));
    std::fprintf(report, "profile saved to %s\n", options.output.c_str());
    return 0;
}

// ---- Configuration ----

// Opens the configuration window on frame `frame` of the clip as the
// "Configure..." button does: no effect object needs to be alive for it.
ACFRESULT openConfiguration(EffectHost& host, FrameSource& clip, int32_t frame) {
    AcfPtr<HostEffectContext> context;
    *context.put() = new HostEffectContext(&host.parameters(), &clip, host.checks());
    AcfPtr<HostFrameContext> frameContext;
    *frameContext.put() = new HostFrameContext;
    frameContext->current = frame;
    AcfPtr<HostRenderContext> renderContext;
    *renderContext.put() = new HostRenderContext;
    return host.configurationComponent()->doModal(context.get(), frameContext.get(),
                                                  renderContext.get());
}

// Keeps a block that Apply changed in the file asked for, or in the file it
// came from, and shows the threshold through which the host noticed it.
void reportConfiguration(const Options& options, const HostParameterSet& parameters,
                         const std::vector<uint8_t>& before, std::FILE* report) {
    const std::vector<uint8_t> after = currentPrivateData(parameters);
    const std::string file =
        options.savePrivateData.empty() ? options.privateData : options.savePrivateData;
    nowDoing("keeping the block");
    if (after == before) {
        std::fprintf(report, "PrivateData unchanged\n");
    } else if (file.empty()) {
        std::fprintf(report, "PrivateData changed; no file given to keep it\n");
    } else if (!writeBlockFile(file, after)) {
        fail("cannot write " + file + ": " + writeFailureReason(file, errno));
    } else {
        std::fprintf(report, "PrivateData written to %s\n", file.c_str());
    }
    double threshold = 0.0;
    parameters.getValue("Temporal Threshold", &threshold, sizeof threshold);
    std::fprintf(report, "Temporal Threshold: %s\n", numberText(threshold, 10).c_str());
}

int runConfigure(const Options& options) {
    checkFrames(options.input, "input", options);
    // The library makes the window's application the same way and refuses
    // as this does; said here, it comes before any frame is read.
    const DisplayProblem displayProblem = qApplicationProblem();
    if (!displayProblem.empty()) fail(displayProblem.text("configure "));
    checkOutputs(options);
    std::FILE* report = reportStream(options);
    checkSetUpFiles(options);
    nowDoing("opening the configuration window");
    std::string error;
    if (!installConfigureWindowScript(error)) fail(error);
    FrameInput input(options);
    LoadingFrameSource clip([&](int32_t n) { return input.load(n); }, isStream(options.input),
                            input.knownCount());
    // A stream is read up to the frame, so that its end is known if it
    // comes first.
    clip.prefetch(options.frame);
    if (options.frame < 0 || options.frame >= clip.frameCount()) {
        fail("the clip has no frame " + std::to_string(options.frame));
    }
    const PrivateRunSettings runSettings(runSettingsChoice(options));
    PluginLibrary library(options.plugin);
    ACFRESULT result = ACF_OK;
    {
        EffectHost host(library);
        startHost(host);
        setParameters(options, host);
        if (acfFailed(host.createConfigurationComponent())) {
            fail("the configuration component could not be created");
        }
        const std::vector<uint8_t> before = currentPrivateData(host.parameters());
        result = openConfiguration(host, clip, options.frame);
        if (acfFailed(result)) {
            std::fprintf(stderr, "lumora-host: doModal failed with 0x%08X\n", unsigned(result));
        }
        reportConfiguration(options, host.parameters(), before, report);
        finishHost(host, library, report);
    }
    return acfFailed(result) ? 1 : 0;
}

}  // namespace
}  // namespace lumora

int main(int argc, char** argv) {
    using namespace lumora;
    startTool("lumora-host");
    try {
        if (argc >= 2 && std::strcmp(argv[1], "benchmark") == 0) {
            return runBenchmarkCommand(argc - 2, argv + 2);
        }
        const Options options = parseOptions(argc, argv);
        checkNames(options);
        if (options.command == "registration") return runRegistration(options);
        if (options.command == "render") return runRender(options);
        if (options.command == "make-profile") return runMakeProfile(options);
        if (options.command == "configure") return runConfigure(options);
        fail("unknown command " + options.command + "\n" + hostUsage());
    } catch (const std::bad_alloc&) {
        fail(outOfMemoryMessage());
    } catch (const std::exception& error) {
        fail(failureMessage(error));
    }
}
