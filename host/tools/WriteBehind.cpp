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

// On the writing thread. Stream frames go straight from the host frame
// into the stream a few lines at a time, through one small buffer kept
// for the whole stream.
bool WriteBehind::writeFrame(int32_t maxval, int32_t n, const HostFrameBuffer& frame) {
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

}  // namespace lumora
