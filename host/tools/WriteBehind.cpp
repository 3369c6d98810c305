#include "host/tools/WriteBehind.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/foundation/WriteDestination.h"
#include "host/HostFrameConversion.h"
#include "host/RgbFrameFiles.h"
#include "host/ToolOutput.h"

namespace lumora {

WriteBehind::WriteBehind(const Options& options, FrameInput& input)
    : options_(options), input_(input), thread_([this] { drain(); }) {}

WriteBehind::~WriteBehind() {
    finish();
}

bool WriteBehind::push(int32_t n, std::shared_ptr<const HostFrameBuffer> frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < 2 || !failure_.empty(); });
    if (!failure_.empty()) return false;
    queue_.emplace_back(n, std::move(frame));
    changed_.notify_all();
    return true;
}

std::string WriteBehind::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return failure_;
}

void WriteBehind::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || done_; });
        if (queue_.empty()) return;
        Pending next = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();
        lock.unlock();
        std::string failure;
        try {
            failure = writeFrame(input_.maxval(), next.first, *next.second);
        } catch (const std::bad_alloc&) {
            // Too short of memory for the message that names the file: this
            // one fits the string itself, and no exception may leave the thread.
            failure = "out of memory";
        }
        next.second.reset();
        lock.lock();
        if (!failure.empty()) {
            failure_ = std::move(failure);
            failedFrame_ = next.first;
            queue_.clear();
            changed_.notify_all();
            return;
        }
    }
}

namespace {

std::string frameFailure(int32_t n, const std::string& where, const std::string& reason) {
    return "cannot write frame " + std::to_string(n) + " to " + where + ": " + reason;
}

}  // namespace

// On the writing thread: the message of a frame that could not be written,
// or empty.
std::string WriteBehind::writeFrame(int32_t maxval, int32_t n, const HostFrameBuffer& frame) {
    return isStream(options_.output) ? writeToStream(maxval, n, frame)
                                     : writeToFile(maxval, n, frame);
}

// Frames go straight from the host frame into the stream or file a few
// lines at a time, through one small buffer kept for the whole clip.
std::string WriteBehind::writeToStream(int32_t maxval, int32_t n, const HostFrameBuffer& frame) {
    const size_t lineBytes = size_t(frame.width) * 3 * (options_.raw16 ? 2 : 1);
    int errorNumber = 0;
    try {
        const bool written = writeInChunks(frame.height, lineBytes, [&](int32_t y, int32_t lines) {
            rawBytesFromHostLines(frame, y, lines, maxval, options_.raw16, chunkBytes_.data());
            const bool whole = std::fwrite(chunkBytes_.data(), 1, chunkBytes_.size(), stdout) ==
                               chunkBytes_.size();
            if (!whole) errorNumber = errno;
            return whole;
        });
        if (written) return {};
    } catch (const std::bad_alloc&) {
        errorNumber = ENOMEM;
    }
    return frameFailure(n, "the output stream",
                        errorNumber != 0 ? std::strerror(errorNumber) : "the write failed");
}

// A frame that could not be written whole leaves the file of its name as it
// was, or none: every frame file left is a whole frame.
std::string WriteBehind::writeToFile(int32_t maxval, int32_t n, const HostFrameBuffer& frame) {
    const std::string path = numberedPath(options_.output, options_.first + n);
    // A stream's frames past those judged at the start are judged here, by
    // the descriptors as the run started.
    const std::string refusal = descriptorRefusal({{"the output frame", path}}, false);
    if (!refusal.empty()) return refusal;
    PnmRowWriter file;
    int errorNumber = 0;
    try {
        const bool written =
            file.open(path, frame.width, frame.height, maxval) &&
            writeInChunks(frame.height, file.rowBytes(),
                          [&](int32_t y, int32_t lines) {
                              pnmBytesFromHostLines(frame, y, lines, maxval, chunkBytes_.data());
                              return file.writeRows(chunkBytes_.data(), lines);
                          }) &&
            file.close();
        if (written) return {};
    } catch (const std::bad_alloc&) {
        errorNumber = ENOMEM;
    }
    if (errorNumber == 0) errorNumber = file.errorNumber();
    file.discard();
    return frameFailure(n, path, writeFailureReason(path, errorNumber));
}

// Calls write(first line, lines) for the frame's lines in pieces, with
// chunkBytes_ sized for each piece.
template <class Write>
bool WriteBehind::writeInChunks(int32_t height, size_t lineBytes, Write&& write) {
    const int32_t chunk = streamChunkLines(lineBytes);
    for (int32_t y = 0; y < height; y += chunk) {
        const int32_t lines = std::min(chunk, height - y);
        chunkBytes_.resize(size_t(lines) * lineBytes);
        if (!write(y, lines)) return false;
    }
    return true;
}

}  // namespace lumora
