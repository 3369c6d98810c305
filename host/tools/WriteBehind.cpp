#include "host/tools/WriteBehind.h"

#include <algorithm>
#include <cstdio>

#include "host/HostFrameConversion.h"
#include "host/RgbFrameFiles.h"

namespace lumora {

WriteBehind::WriteBehind(const Options& options, FrameInput& input)
    : options_(options), input_(input), thread_([this] { drain(); }) {}

WriteBehind::~WriteBehind() {
    finish();
}

void WriteBehind::push(int32_t n, std::shared_ptr<const HostFrameBuffer> frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < 2 || failed_; });
    if (failed_) fail("cannot write frame");
    queue_.emplace_back(n, std::move(frame));
    changed_.notify_all();
}

void WriteBehind::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return;
        done_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (failed_) fail("cannot write frame");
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

// On the writing thread. Frames go straight from the host frame into the
// stream or file a few lines at a time, through one small buffer kept for
// the whole clip.
bool WriteBehind::writeFrame(int32_t maxval, int32_t n, const HostFrameBuffer& frame) {
    if (isStream(options_.output)) {
        const size_t lineBytes = size_t(frame.width) * 3 * (options_.raw16 ? 2 : 1);
        return writeInChunks(frame.height, lineBytes, [&](int32_t y, int32_t lines) {
            rawBytesFromHostLines(frame, y, lines, maxval, options_.raw16, chunkBytes_.data());
            return std::fwrite(chunkBytes_.data(), 1, chunkBytes_.size(), stdout) ==
                   chunkBytes_.size();
        });
    }
    PnmRowWriter file;
    if (!file.open(numberedPath(options_.output, options_.first + n), frame.width, frame.height,
                   maxval)) {
        return false;
    }
    return writeInChunks(frame.height, file.rowBytes(),
                         [&](int32_t y, int32_t lines) {
                             pnmBytesFromHostLines(frame, y, lines, maxval, chunkBytes_.data());
                             return file.writeRows(chunkBytes_.data(), lines);
                         }) &&
           file.close();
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
