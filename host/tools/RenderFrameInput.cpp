#include "host/tools/RenderFrameInput.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "host/HostFrameConversion.h"

namespace lumora {

namespace {

constexpr int kPipeBytes = 1 << 20;

}  // namespace

bool isStream(const std::string& frames) {
    return frames == "-";
}

void checkFrames(const std::string& frames, const char* what, const Options& options) {
    if (frames.empty()) fail(std::string("no --") + what + " given");
    if (isStream(frames)) {
        if (options.rawWidth <= 0) fail("a raw stream needs --raw WIDTHxHEIGHT");
    } else if (!isFramePattern(frames)) {
        fail(std::string("--") + what + " wants a pattern with one %d conversion or '-'");
    } else if (const std::string fault = framePatternFault(frames, options.first); !fault.empty()) {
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

std::optional<FrameShape> FrameInput::firstShape() {
    if (isStream(options_.input)) {
        std::unique_lock<std::mutex> lock(streamMutex_);
        streamShapeKnown_.wait(lock, [this] { return streamStarted_; });
        return streamShape_;
    }
    PnmRowReader file;
    std::string error;
    if (!file.open(numberedPath(options_.input, options_.first), error)) return std::nullopt;
    return FrameShape{file.width(), file.height(), hostComponentType(options_, file.maxval())};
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
        host = isStream(options_.input) ? loadRaw(error) : loadPnm(n, error);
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
    auto host =
        frames_.acquire(file.width(), file.height(), hostComponentType(options_, file.maxval()));
    const int32_t chunk = streamChunkLines(file.rowBytes());
    for (int32_t y = 0; y < file.height(); y += chunk) {
        const int32_t lines = std::min(chunk, file.height() - y);
        chunkBytes_.resize(size_t(lines) * file.rowBytes());
        if (!file.readRows(lines, chunkBytes_.data())) {
            error = path + ": truncated pixel data";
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
std::shared_ptr<HostFrameBuffer> FrameInput::loadRaw(std::string& error) {
    const int32_t width = options_.rawWidth, height = options_.rawHeight;
    const int32_t maxval = options_.raw16 ? 65535 : 255;
    const size_t lineBytes = size_t(width) * 3 * (options_.raw16 ? 2 : 1);
    const int32_t chunk = streamChunkLines(lineBytes);
    std::shared_ptr<HostFrameBuffer> host;
    for (int32_t y = 0; y < height; y += chunk) {
        const int32_t lines = std::min(chunk, height - y);
        chunkBytes_.resize(lines * lineBytes);
        const size_t got = std::fread(chunkBytes_.data(), 1, chunkBytes_.size(), stdin);
        if (got != chunkBytes_.size()) {
            // Nothing at all where a frame would start is the stream's end.
            if (y > 0 || got > 0) error = "truncated frame in the raw stream";
            return nullptr;
        }
        if (!host) host = frames_.acquire(width, height, hostComponentType(options_, maxval));
        hostLinesFromRawBytes(chunkBytes_.data(), y, lines, options_.raw16, *host);
    }
    noteMaxval(maxval);
    return host;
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
