#include "host/tools/RenderFrameInput.h"

#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "host/FrameFileListing.h"
#include "host/HostFrameConversion.h"
#include "host/StreamRead.h"

namespace lumora {

namespace {

constexpr int kPipeBytes = 1 << 20;

}  // namespace

bool isStream(const std::string& frames) {
    return frames == "-";
}

int32_t lastFrameNumberUsed(const Options& options) {
    if (isStream(options.input)) return INT32_MAX;
    return lastFrameNumber(options.input, options.first);
}

void checkFrames(const std::string& frames, const char* what, const Options& options) {
    if (frames.empty()) fail(std::string("no --") + what + " given");
    if (isStream(frames)) {
        if (options.rawWidth <= 0) fail("a raw stream needs --raw WIDTHxHEIGHT");
    } else if (!isFramePattern(frames)) {
        fail(std::string("--") + what + " wants a pattern with one %d conversion or '-'");
    } else if (const std::string fault =
                   framePatternFault(frames, options.first, lastFrameNumberUsed(options));
               !fault.empty()) {
        fail(std::string("--") + what + " " + frames + ": " + fault);
    }
}

int32_t hostComponentType(const Options& options, int32_t maxval) {
    if (options.hostFormat == "8") return kAVXComponentType_UCHAR;
    if (options.hostFormat == "2.14") return kAVXComponentType_SHORT_2_14;
    return maxval == 255 ? kAVXComponentType_UCHAR : kAVXComponentType_SHORT_2_14;
}

int32_t streamChunkLines(size_t lineBytes) {
    constexpr size_t kChunkBytes = 256 * 1024;
    return int32_t(std::max<size_t>(1, kChunkBytes / std::max<size_t>(1, lineBytes)));
}

void widenPipe(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode))
        fcntl(descriptor, F_SETPIPE_SZ, kPipeBytes);
}

std::string frameFormMismatch(int32_t n, const std::string& where, const FrameForm& frame,
                              const FrameForm& clip) {
    const std::string frameN = where + ": frame " + std::to_string(n);
    const auto size = [](const FrameForm& f) {
        return std::to_string(f.width) + "x" + std::to_string(f.height);
    };
    const auto bits = [](const FrameForm& f) { return f.wide() ? "16-bit" : "8-bit"; };
    if (frame.width != clip.width || frame.height != clip.height) {
        return frameN + " is " + size(frame) + " where the clip's first frame is " + size(clip);
    }
    if (frame.wide() != clip.wide()) {
        return frameN + " has " + bits(frame) + " samples where the clip's first frame has " +
               bits(clip) + " samples";
    }
    if (frame.maxval != clip.maxval) {
        return frameN + " declares the maximum value " + std::to_string(frame.maxval) +
               " where the clip's first frame declares " + std::to_string(clip.maxval);
    }
    return {};
}

std::optional<FrameShape> FrameInput::firstShape() {
    if (isStream(options_.input)) {
        std::unique_lock<std::mutex> lock(streamMutex_);
        streamShapeKnown_.wait(lock, [this] { return streamStarted_; });
        return streamShape_;
    }
    // Asked on threads of their own: a failure here is the first load's to
    // tell, never an exception that would end the process.
    try {
        PnmRowReader file;
        std::string error;
        if (!file.open(numberedPath(options_.input, options_.first), error)) return std::nullopt;
        return FrameShape{file.width(), file.height(), hostComponentType(options_, file.maxval())};
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

void FrameInput::reserveFrames(size_t count, const FrameShape& shape) {
    frames_.reserve(count, shape.width, shape.height, shape.componentType);
}

std::optional<int32_t> FrameInput::knownCount() const {
    if (isStream(options_.input)) return std::nullopt;
    std::string error;
    const int32_t count = numberedFrameCount(options_.input, options_.first, error);
    if (count < 0) throw std::runtime_error(error);
    return count;
}

std::shared_ptr<HostFrameBuffer> FrameInput::load(int32_t n) {
    std::string error;
    auto host = tryLoad(n, error);
    if (!error.empty()) fail(error);
    return host;
}

std::shared_ptr<HostFrameBuffer> FrameInput::tryLoad(int32_t n, std::string& error) {
    std::shared_ptr<HostFrameBuffer> host;
    try {
        host = isStream(options_.input) ? loadRaw(n, error) : loadPnm(n, error);
    } catch (const std::bad_alloc&) {
        error = "out of memory reading frame " + std::to_string(n);
    }
    if (host && options_.lowerFieldFirst) host->fieldOrder = kAVXFieldOrder_LowerFirst;
    if (isStream(options_.input)) noteStreamShape(host);
    return host;
}

int32_t FrameInput::maxval() const {
    const int32_t known = maxval_.load();
    return known != 0 ? known : 255;
}

// File rows go straight into the host frame a few lines at a time, through
// one small buffer kept for the whole clip.
std::shared_ptr<HostFrameBuffer> FrameInput::loadPnm(int32_t n, std::string& error) {
    const std::string path = numberedPath(options_.input, options_.first + n);
    PnmRowReader file;
    if (!file.open(path, error)) return nullptr;
    if (!holdToClip(n, path, {file.width(), file.height(), file.maxval()}, error)) return nullptr;
    auto host =
        frames_.acquire(file.width(), file.height(), hostComponentType(options_, file.maxval()));
    const int32_t chunk = streamChunkLines(file.rowBytes());
    for (int32_t y = 0; y < file.height(); y += chunk) {
        const int32_t lines = std::min(chunk, file.height() - y);
        chunkBytes_.resize(size_t(lines) * file.rowBytes());
        if (!file.readRows(lines, chunkBytes_.data())) {
            error = file.rowsFault();
            return nullptr;
        }
        if (!hostLinesFromPnmBytes(chunkBytes_.data(), y, lines, file.depth(), file.maxval(),
                                   *host)) {
            error = samplesAboveMaxvalMessage(path, file.maxval());
            return nullptr;
        }
    }
    noteMaxval(file.maxval());
    return host;
}

// Stream bytes go straight into the host frame a few lines at a time,
// through one small buffer kept for the whole stream. The frame is made once
// its first lines have come: the size a stream is given promises nothing.
std::shared_ptr<HostFrameBuffer> FrameInput::loadRaw(int32_t n, std::string& error) {
    const int32_t width = options_.rawWidth, height = options_.rawHeight;
    const int32_t maxval = options_.raw16 ? 65535 : 255;
    if (!holdToClip(n, "the raw stream", {width, height, maxval}, error)) return nullptr;
    const size_t lineBytes = size_t(width) * 3 * (options_.raw16 ? 2 : 1);
    const int32_t chunk = streamChunkLines(lineBytes);
    std::shared_ptr<HostFrameBuffer> host;
    for (int32_t y = 0; y < height; y += chunk) {
        const int32_t lines = std::min(chunk, height - y);
        chunkBytes_.resize(lines * lineBytes);
        const StreamRead read = readWhole(stdin, chunkBytes_.data(), chunkBytes_.size());
        if (read.failed()) {
            error =
                "cannot read frame " + std::to_string(n) + " of the raw stream: " + read.reason();
            return nullptr;
        }
        if (!read.whole()) {
            // Nothing at all where a frame would start is the stream's end.
            if (y > 0 || !read.cleanEnd()) {
                error = "truncated frame in the raw stream: frame " + std::to_string(n) +
                        " ends after " + std::to_string(size_t(y) * lineBytes + read.got) + " of " +
                        std::to_string(size_t(height) * lineBytes) + " bytes";
            }
            return nullptr;
        }
        if (!host) host = frames_.acquire(width, height, hostComponentType(options_, maxval));
        hostLinesFromRawBytes(chunkBytes_.data(), y, lines, options_.raw16, *host);
    }
    noteMaxval(maxval);
    return host;
}

// The clip's first frame's form: frame 0's own when n is 0, else read from
// the first file's header (a stream's frames come in order, frame 0 first).
std::optional<FrameForm> FrameInput::clipForm(const FrameForm& frameN, int32_t n) {
    std::lock_guard<std::mutex> lock(formMutex_);
    if (clipForm_) return clipForm_;
    if (n == 0) {
        clipForm_ = frameN;
    } else if (!isStream(options_.input)) {
        PnmRowReader first;
        std::string ignored;
        if (first.open(numberedPath(options_.input, options_.first), ignored)) {
            clipForm_ = FrameForm{first.width(), first.height(), first.maxval()};
        }
    }
    return clipForm_;
}

// The one check that holds every frame, of files and streams alike, to the
// clip's first frame. A first file that cannot be read holds nothing: its
// own load says why.
bool FrameInput::holdToClip(int32_t n, const std::string& where, const FrameForm& form,
                            std::string& error) {
    const std::optional<FrameForm> clip = clipForm(form, n);
    if (!clip) return true;
    error = frameFormMismatch(n, where, form, *clip);
    return error.empty();
}

// The outcome of the stream's first load, whole frame or none, for
// firstShape; later loads change nothing.
void FrameInput::noteStreamShape(const std::shared_ptr<HostFrameBuffer>& first) {
    std::lock_guard<std::mutex> lock(streamMutex_);
    if (streamStarted_) return;
    streamStarted_ = true;
    if (first) streamShape_ = FrameShape{first->width, first->height, first->componentType};
    streamShapeKnown_.notify_all();
}

void FrameInput::noteMaxval(int32_t maxval) {
    int32_t expected = 0;
    maxval_.compare_exchange_strong(expected, maxval);
}

}  // namespace lumora
