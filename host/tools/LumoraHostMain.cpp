// lumora-host: a stand-in video editing host for the plug-in library. It
// loads the library, registers it, renders clips through the effect the way
// a host does during playback, and opens the configuration window as the
// effect's "Configure..." button does; it also makes noise profiles for clips.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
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
#include "host/tools/BenchmarkCommand.h"
#include "host/tools/ConfigureWindowScript.h"
#include "host/tools/HostRunSettings.h"
#include "profiles/PresetFile.h"

namespace lumora {
namespace {

constexpr const char* kUsage =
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
    "  --private-data FILE                a stored 10096-byte block\n"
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

struct Options {
    std::string command;
    std::string plugin;
    std::string input;
    std::string output;
    int32_t first = 0;
    int32_t rawWidth = 0;
    int32_t rawHeight = 0;
    bool raw16 = false;
    std::string profile;
    std::string preset;
    std::string privateData;
    std::string savePrivateData;
    std::optional<int32_t> radius;
    std::optional<double> threshold;
    bool interlaced = false;
    bool adaptive = false;
    bool lowerFieldFirst = false;
    std::string hostFormat;
    int32_t frame = 0;
    int32_t threads = 0;  // 0: as the settings say
    std::vector<int32_t> gpuDevices;
    bool gpuOnly = false;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "lumora-host: %s\n", message.c_str());
    std::exit(1);
}

int32_t toInt(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < -1000000000L || value > 1000000000L) {
        fail("not a whole number: " + text);
    }
    return int32_t(value);
}

double toDouble(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') fail("not a number: " + text);
    return value;
}

void parseRawSize(const std::string& text, Options& options) {
    const size_t x = text.find('x');
    if (x == std::string::npos) fail("--raw wants WIDTHxHEIGHT");
    options.rawWidth = toInt(text.substr(0, x));
    options.rawHeight = toInt(text.substr(x + 1));
    if (options.rawWidth <= 0 || options.rawHeight <= 0) fail("bad raw frame size");
}

bool asksForHelp(const std::string& argument) {
    return argument == "--help" || argument == "-h";
}

[[noreturn]] void showUsage() {
    std::fputs(kUsage, stdout);
    std::exit(0);
}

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
            options.first = toInt(value());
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
            options.radius = toInt(value());
        else if (name == "--threshold")
            options.threshold = toDouble(value());
        else if (name == "--interlaced")
            options.interlaced = true;
        else if (name == "--adaptive")
            options.adaptive = true;
        else if (name == "--lower-field-first")
            options.lowerFieldFirst = true;
        else if (name == "--host-format")
            options.hostFormat = value();
        else if (name == "--frame")
            options.frame = toInt(value());
        else if (name == "--threads") {
            options.threads = toInt(value());
            if (options.threads < 1 || options.threads > 32) fail("--threads wants 1..32");
        } else if (name == "--gpu") {
            options.gpuDevices.push_back(toInt(value()));
            if (options.gpuDevices.back() < 0) fail("--gpu wants a device number from 0");
        } else if (name == "--gpu-only")
            options.gpuOnly = true;
        else
            fail("unknown option " + name + "\n" + kUsage);
    }
    if (options.gpuOnly && options.gpuDevices.empty()) fail("--gpu-only needs --gpu N");
    return options;
}

PrivateRunSettings::Choice runSettingsChoice(const Options& options) {
    PrivateRunSettings::Choice choice;
    choice.threads = options.threads;
    choice.devices = options.gpuDevices;
    choice.gpuOnly = options.gpuOnly;
    return choice;
}

// ---- Frames in and out ----

bool isStream(const std::string& frames) {
    return frames == "-";
}

void checkFrames(const std::string& frames, const char* what, const Options& options) {
    if (frames.empty()) fail(std::string("no --") + what + " given");
    if (isStream(frames)) {
        if (options.rawWidth <= 0) fail("a raw stream needs --raw WIDTHxHEIGHT");
    } else if (!isFramePattern(frames)) {
        fail(std::string("--") + what + " wants a pattern with one %d conversion or '-'");
    }
}

int32_t hostComponentType(const Options& options, int32_t maxval) {
    if (options.hostFormat == "8") return kAVXComponentType_UCHAR;
    if (options.hostFormat == "2.14") return kAVXComponentType_SHORT_2_14;
    if (!options.hostFormat.empty()) fail("--host-format is 8 or 2.14");
    return maxval == 255 ? kAVXComponentType_UCHAR : kAVXComponentType_SHORT_2_14;
}

constexpr int kPipeBytes = 1 << 20;

// Lines of a raw stream frame read or written at a time: a piece that stays
// in the processor's cache between the stream and the frame.
int32_t streamChunkLines(size_t lineBytes) {
    constexpr size_t kChunkBytes = 256 * 1024;
    return int32_t(std::max<size_t>(1, kChunkBytes / std::max<size_t>(1, lineBytes)));
}

// A pipe holds 64 KiB by default: a frame of a raw stream would pass
// through it in a hundred pieces, each waking the process at the other end.
// A wider pipe lets both sides move a frame in a few. Best effort: the
// system may refuse the size.
void widenPipe(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode))
        fcntl(descriptor, F_SETPIPE_SZ, kPipeBytes);
}

// The size and component type of host frames.
struct FrameShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t componentType = 0;
};

class FrameInput {
public:
    explicit FrameInput(const Options& options) : options_(options) {}

    // The shape of every frame of a raw stream, known before it is read.
    std::optional<FrameShape> streamShape() const {
        if (!isStream(options_.input)) return std::nullopt;
        return FrameShape{options_.rawWidth, options_.rawHeight,
                          hostComponentType(options_, options_.raw16 ? 65535 : 255)};
    }

    // Frames of that shape made ready for the next loads (see HostFramePool).
    void reserveFrames(size_t count, const FrameShape& shape) {
        frames_.reserve(count, shape.width, shape.height, shape.componentType);
    }

    // The clip's length; a sequence with a gap or without its first file
    // is refused, naming the missing file.
    std::optional<int32_t> knownCount() const {
        if (isStream(options_.input)) return std::nullopt;
        std::string error;
        const int32_t count = numberedFrameCount(options_.input, options_.first, error);
        if (count < 0) fail(error);
        return count;
    }

    // Frame n as a host frame, or null past the end.
    std::shared_ptr<HostFrameBuffer> load(int32_t n) {
        std::string error;
        auto host = tryLoad(n, error);
        if (!error.empty()) fail(error);
        return host;
    }

    // As load, leaving a failure in error; safe on another thread while
    // the calling thread does not load too.
    std::shared_ptr<HostFrameBuffer> tryLoad(int32_t n, std::string& error) {
        auto host = isStream(options_.input) ? loadRaw(error) : loadPnm(n, error);
        if (host && options_.lowerFieldFirst) host->fieldOrder = kAVXFieldOrder_LowerFirst;
        return host;
    }

    int32_t maxval() const {
        const int32_t known = maxval_.load();
        return known != 0 ? known : 255;
    }

private:
    // File samples pass through one frame kept for the whole clip.
    std::shared_ptr<HostFrameBuffer> loadPnm(int32_t n, std::string& error) {
        RgbFrame& frame = fileSamples_;
        if (!readPnmFile(numberedPath(options_.input, options_.first + n), frame, error))
            return nullptr;
        noteMaxval(frame.maxval);
        const int32_t componentType = hostComponentType(options_, frame.maxval);
        auto host = frames_.acquire(frame.width, frame.height, componentType);
        hostFrameFromRgb(frame, componentType, *host);
        return host;
    }

    // Stream bytes go straight into the host frame a few lines at a time,
    // through one small buffer kept for the whole stream.
    std::shared_ptr<HostFrameBuffer> loadRaw(std::string& error) {
        const int32_t width = options_.rawWidth, height = options_.rawHeight;
        const int32_t maxval = options_.raw16 ? 65535 : 255;
        const size_t lineBytes = size_t(width) * 3 * (options_.raw16 ? 2 : 1);
        const int32_t chunk = streamChunkLines(lineBytes);
        auto host = frames_.acquire(width, height, hostComponentType(options_, maxval));
        for (int32_t y = 0; y < height; y += chunk) {
            const int32_t lines = std::min(chunk, height - y);
            rawBytes_.resize(lines * lineBytes);
            const size_t got = std::fread(rawBytes_.data(), 1, rawBytes_.size(), stdin);
            if (got != rawBytes_.size()) {
                // Nothing at all where a frame would start is the stream's end.
                if (y > 0 || got > 0) error = "truncated frame in the raw stream";
                return nullptr;
            }
            hostLinesFromRawBytes(rawBytes_.data(), y, lines, options_.raw16, *host);
        }
        noteMaxval(maxval);
        return host;
    }

    void noteMaxval(int32_t maxval) {
        int32_t expected = 0;
        maxval_.compare_exchange_strong(expected, maxval);
    }

    const Options& options_;
    std::atomic<int32_t> maxval_{0};
    std::vector<uint8_t> rawBytes_;
    RgbFrame fileSamples_;
    // Frames the clip's window lets go of are loaded into again.
    HostFramePool frames_;
};

// Reads and converts frames in order on a thread of its own, up to `depth`
// frames ahead of the last one taken, so that input overlaps the plug-in's
// start and the filtering. A request for any other frame than the next one
// read drops what was read ahead and goes on from there.
class ReadAhead {
public:
    ReadAhead(FrameInput& input, int32_t depth)
        : input_(input), depth_(depth), thread_([this] { run(); }) {}
    ~ReadAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // The size and component type of the first frame read, once it is read;
    // none when the clip has no first frame.
    std::optional<FrameShape> firstShape() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return firstRead_ || stop_; });
        return firstShape_;
    }

    std::shared_ptr<HostFrameBuffer> load(int32_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // After the end, a request reads again from the frame asked for.
        if (!isNextRead(n) || (ready_.empty() && ended_)) restartAt(n, lock);
        changed_.wait(lock, [this] { return !ready_.empty(); });
        Loaded loaded = std::move(ready_.front());
        ready_.pop_front();
        changed_.notify_all();
        lock.unlock();
        if (!loaded.error.empty()) fail(loaded.error);
        return std::move(loaded.frame);
    }

private:
    struct Loaded {
        int32_t number = 0;
        std::shared_ptr<HostFrameBuffer> frame;
        std::string error;
    };

    // Whether frame n is the first of those read or being read ahead.
    bool isNextRead(int32_t n) const {
        if (!ready_.empty()) return ready_.front().number == n;
        return (reading_ ? next_ - 1 : next_) == n;
    }

    // Waits for the frame being read, drops what was read and reads from n.
    void restartAt(int32_t n, std::unique_lock<std::mutex>& lock) {
        changed_.wait(lock, [this] { return !reading_; });
        ready_.clear();
        next_ = n;
        ended_ = false;
        changed_.notify_all();
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock,
                          [this] { return stop_ || (!ended_ && int32_t(ready_.size()) < depth_); });
            if (stop_) return;
            Loaded loaded;
            loaded.number = next_++;
            reading_ = true;
            lock.unlock();
            loaded.frame = input_.tryLoad(loaded.number, loaded.error);
            lock.lock();
            reading_ = false;
            if (!firstRead_ && loaded.frame) {
                firstShape_ = FrameShape{loaded.frame->width, loaded.frame->height,
                                         loaded.frame->componentType};
            }
            firstRead_ = true;
            // A frame that is not there ends the clip (or the stream) here.
            if (!loaded.frame) ended_ = true;
            if (next_ == loaded.number + 1) ready_.push_back(std::move(loaded));
            changed_.notify_all();
        }
    }

    FrameInput& input_;
    const int32_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Loaded> ready_;
    int32_t next_ = 0;
    bool reading_ = false;
    bool ended_ = false;
    bool stop_ = false;
    bool firstRead_ = false;
    std::optional<FrameShape> firstShape_;
    std::thread thread_;
};

// Converts and writes output frames on a thread of its own, in order, while
// the effect renders the next ones; at most two frames wait.
class WriteBehind {
public:
    WriteBehind(const Options& options, FrameInput& input)
        : options_(options), input_(input), thread_([this] { drain(); }) {}
    ~WriteBehind() { finish(); }

    // Takes the frame as it is: the renderer draws the next into another.
    void push(int32_t n, std::shared_ptr<const HostFrameBuffer> frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queue_.size() < 2 || failed_; });
        if (failed_) fail("cannot write frame");
        queue_.emplace_back(n, std::move(frame));
        changed_.notify_all();
    }

    // Waits until every frame is written.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (done_) return;
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
        if (failed_) fail("cannot write frame");
    }

private:
    void drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !queue_.empty() || done_; });
            if (queue_.empty()) return;
            Pending next = std::move(queue_.front());
            queue_.pop_front();
            changed_.notify_all();
            lock.unlock();
            const bool ok = writeFrame(input_.maxval(), next.first, *next.second);
            next.second.reset();
            lock.lock();
            if (!ok) {
                failed_ = true;
                queue_.clear();
                changed_.notify_all();
            }
        }
    }

    // On the writing thread. Stream frames go straight from the host frame
    // into the stream a few lines at a time, through one small buffer kept
    // for the whole stream.
    bool writeFrame(int32_t maxval, int32_t n, const HostFrameBuffer& frame) {
        if (isStream(options_.output)) {
            const size_t lineBytes = size_t(frame.width) * 3 * (options_.raw16 ? 2 : 1);
            const int32_t chunk = streamChunkLines(lineBytes);
            for (int32_t y = 0; y < frame.height; y += chunk) {
                const int32_t lines = std::min(chunk, frame.height - y);
                rawBytes_.resize(lines * lineBytes);
                rawBytesFromHostLines(frame, y, lines, maxval, options_.raw16, rawBytes_.data());
                if (std::fwrite(rawBytes_.data(), 1, rawBytes_.size(), stdout) != rawBytes_.size())
                    return false;
            }
            return true;
        }
        const RgbFrame rgb = rgbFromHostFrame(frame, maxval);
        return writePnmFile(numberedPath(options_.output, options_.first + n), rgb);
    }

    const Options& options_;
    FrameInput& input_;
    std::mutex mutex_;
    std::condition_variable changed_;
    using Pending = std::pair<int32_t, std::shared_ptr<const HostFrameBuffer>>;
    std::deque<Pending> queue_;
    bool done_ = false;
    bool failed_ = false;
    std::vector<uint8_t> rawBytes_;
    std::thread thread_;
};

// ---- Commands ----

std::FILE* reportStream(const Options& options) {
    return isStream(options.output) ? stderr : stdout;
}

void startHost(EffectHost& host) {
    if (acfFailed(host.startup())) fail("ACFStartup failed");
    const ACFRESULT registered = host.registerAll();
    if (acfFailed(registered)) fail("registration failed");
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
    PluginLibrary library(options.plugin);
    EffectHost host(library);
    startHost(host);
    std::fputs(registrationReport(host.registration()).c_str(), stdout);
    finishHost(host, library, stdout);
    HostGpuDetection detection;
    std::string error;
    detectHostGpuDevices({}, &detection, &error);
    std::printf("GPU detection log:\n%s", detection.log.c_str());
    if (!detection.log.empty() && detection.log.back() != '\n') std::fputc('\n', stdout);
    return 0;
}

std::vector<uint8_t> privateDataFor(const Options& options, EffectHost& host) {
    std::vector<uint8_t> block(kPrivateDataBytes);
    std::string error;
    if (!options.privateData.empty()) {
        if (!readBlockFile(options.privateData, block, error)) fail(error);
        return block;
    }
    host.parameters().getValue("PrivateData", block.data(), block.size());
    if (options.profile.empty()) return block;
    NoiseProfile profile;
    if (profile.loadFromFile(options.profile.c_str(), nullptr) != 0) {
        fail("cannot load the profile " + options.profile);
    }
    FilterSettings settings = privateDataSettings(block);
    if (!options.preset.empty() && loadFilterPreset(&settings, options.preset.c_str()) != 0) {
        fail("cannot load the preset " + options.preset);
    }
    if (!applyToPrivateData(block, profile, settings)) fail("the profile is too large");
    return block;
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

void setParameters(const Options& options, EffectHost& host) {
    HostParameterSet& parameters = host.parameters();
    const std::vector<uint8_t> block = privateDataFor(options, host);
    warnAboutPrivateData(block);
    parameters.setValue("PrivateData", block.data(), block.size());
    if (!options.savePrivateData.empty() && !writeBlockFile(options.savePrivateData, block)) {
        fail("cannot write " + options.savePrivateData);
    }
    if (options.radius) parameters.set<int32_t>("Temporal Radius", *options.radius);
    if (options.threshold) parameters.set<double>("Temporal Threshold", *options.threshold);
    parameters.set<int32_t>("Video Scan Type", options.interlaced ? 1 : 0);
    parameters.set<int32_t>("Adaptive Filtration", options.adaptive ? 1 : 0);
}

void reportPlayback(const PlaybackResult& result, std::FILE* report) {
    std::fprintf(report,
                 "rendered %d frames (%d failed, %d passed through unfiltered) at %.2f frames "
                 "per second\n",
                 int(result.rendered), int(result.failed), int(result.passedThrough),
                 result.framesPerSecond());
    if (result.failed > 0 && acfFailed(result.firstError)) {
        std::fprintf(stderr, "lumora-host: frame %d failed with 0x%08X\n",
                     int(result.firstFailedFrame), unsigned(result.firstError));
    } else if (result.failed > 0) {
        std::fprintf(stderr, "lumora-host: frame %d failed: no output was written\n",
                     int(result.firstFailedFrame));
    }
    if (result.rendered + result.failed == 0) std::fprintf(stderr, "lumora-host: no frames\n");
    if (result.passedThrough > 0) {
        std::fprintf(stderr,
                     "lumora-host: %d frames passed through unfiltered, the first is frame %d "
                     "(see the error log)\n",
                     int(result.passedThrough), int(result.firstPassedThroughFrame));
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

int runRender(const Options& options) {
    checkFrames(options.input, "input", options);
    checkFrames(options.output, "output", options);
    std::FILE* report = reportStream(options);
    const PrivateRunSettings runSettings(runSettingsChoice(options));
    if (isStream(options.input)) widenPipe(fileno(stdin));
    if (isStream(options.output)) widenPipe(fileno(stdout));
    // The first frames are read, and the output frames made, while the
    // plug-in loads and starts.
    FrameInput input(options);
    ReadAhead reader(input, kReadAheadFrames);
    HostFramePool outputs(kOutputFrames);
    const std::optional<FrameShape> streamShape = input.streamShape();
    JoiningThread inputsMade([&input, &streamShape] {
        // The reader makes the first frame itself.
        if (streamShape) input.reserveFrames(kReadAheadFrames - 1, *streamShape);
    });
    JoiningThread outputsMade([&reader, &outputs, &streamShape] {
        const std::optional<FrameShape> shape = streamShape ? streamShape : reader.firstShape();
        if (shape)
            outputs.reserve(kOutputFrames, shape->width, shape->height, shape->componentType);
    });
    PluginLibrary library(options.plugin);
    PlaybackResult result;
    {
        EffectHost host(library);
        startHost(host);
        setParameters(options, host);
        if (acfFailed(host.createEffect())) fail("the effect could not be created");
        WriteBehind writer(options, input);
        LoadingFrameSource source([&](int32_t n) { return reader.load(n); },
                                  isStream(options.input), input.knownCount());
        if (acfFailed(host.beginClip(&source))) fail("createInstanceData failed");
        result = playClip(
            host, source,
            [&](int32_t n, const std::shared_ptr<const HostFrameBuffer>& frame) {
                writer.push(n, frame);
                return true;
            },
            outputs);
        writer.finish();
        host.endClip();
        reportPlayback(result, report);
        finishHost(host, library, report);
    }
    const bool clean = result.failed == 0 && result.passedThrough == 0;
    return clean && result.rendered > 0 ? 0 : 1;
}

int runMakeProfile(const Options& options) {
    checkFrames(options.input, "input", options);
    if (options.output.empty()) fail("no --output profile given");
    FrameInput input(options);
    std::shared_ptr<HostFrameBuffer> frame;
    for (int32_t n = isStream(options.input) ? 0 : options.frame; n <= options.frame; ++n) {
        frame = input.load(n);
        if (!frame) fail("the clip has no frame " + std::to_string(options.frame));
    }
    NoiseProfile profile;
    const ProfileMakingResult made = makeProfileFromFrame(*frame, profile);
    std::printf("frame %d: %s at %lld,%lld size %lldx%lld\n", int(options.frame),
                made.message.c_str(), (long long)made.x, (long long)made.y, (long long)made.width,
                (long long)made.height);
    if (!made.built) fail("no profile made");
    if (profile.saveToFile(options.output.c_str(), true) != 0)
        fail("cannot write " + options.output);
    std::printf("profile saved to %s\n", options.output.c_str());
    return 0;
}

// ---- Configuration ----

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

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

std::vector<uint8_t> currentPrivateData(const HostParameterSet& parameters) {
    std::vector<uint8_t> block(kPrivateDataBytes);
    parameters.getValue("PrivateData", block.data(), block.size());
    return block;
}

// Keeps a block that Apply changed in the file asked for, or in the file it
// came from, and shows the threshold through which the host noticed it.
void reportConfiguration(const Options& options, const HostParameterSet& parameters,
                         const std::vector<uint8_t>& before) {
    const std::vector<uint8_t> after = currentPrivateData(parameters);
    const std::string file =
        options.savePrivateData.empty() ? options.privateData : options.savePrivateData;
    if (after == before) {
        std::printf("PrivateData unchanged\n");
    } else if (file.empty()) {
        std::printf("PrivateData changed; no file given to keep it\n");
    } else if (!writeBlockFile(file, after)) {
        fail("cannot write " + file);
    } else {
        std::printf("PrivateData written to %s\n", file.c_str());
    }
    double threshold = 0.0;
    parameters.getValue("Temporal Threshold", &threshold, sizeof threshold);
    std::printf("Temporal Threshold: %.10g\n", threshold);
}

int runConfigure(const Options& options) {
    checkFrames(options.input, "input", options);
    if (!hasDisplay()) fail("configure needs a display: set DISPLAY, or QT_QPA_PLATFORM=offscreen");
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
        reportConfiguration(options, host.parameters(), before);
        finishHost(host, library, stdout);
    }
    return acfFailed(result) ? 1 : 0;
}

}  // namespace
}  // namespace lumora

int main(int argc, char** argv) {
    using namespace lumora;
    if (argc >= 2 && std::strcmp(argv[1], "benchmark") == 0) {
        return runBenchmarkCommand(argc - 2, argv + 2);
    }
    const Options options = parseOptions(argc, argv);
    try {
        if (options.command == "registration") return runRegistration(options);
        if (options.command == "render") return runRender(options);
        if (options.command == "make-profile") return runMakeProfile(options);
        if (options.command == "configure") return runConfigure(options);
    } catch (const std::exception& error) {
        fail(error.what());
    }
    fail("unknown command " + options.command + "\n" + kUsage);
}
