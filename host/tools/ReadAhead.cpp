#include "host/tools/ReadAhead.h"

#include <utility>

namespace lumora {

ReadAhead::ReadAhead(FrameInput& input, int32_t depth)
    : input_(input), depth_(depth), thread_([this] { run(); }) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::shared_ptr<HostFrameBuffer> ReadAhead::load(int32_t n) {
    if (!failure_.empty()) return nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    // After the end, a request reads again from the frame asked for.
    if (!isNextRead(n) || (ready_.empty() && ended_)) restartAt(n, lock);
    changed_.wait(lock, [this] { return !ready_.empty(); });
    Loaded loaded = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    lock.unlock();
    // The caller may be inside the effect, which asked for the frame: it
    // learns that the frame is not there, the tool why afterwards.
    if (!loaded.error.empty()) {
        failure_ = std::move(loaded.error);
        failedFrame_ = loaded.number;
    }
    return std::move(loaded.frame);
}

// Whether frame n is the first of those read or being read ahead.
bool ReadAhead::isNextRead(int32_t n) const {
    if (!ready_.empty()) return ready_.front().number == n;
    return (reading_ ? next_ - 1 : next_) == n;
}

// Waits for the frame being read, drops what was read and reads from n.
void ReadAhead::restartAt(int32_t n, std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return !reading_; });
    ready_.clear();
    next_ = n;
    ended_ = false;
    changed_.notify_all();
}

void ReadAhead::run() {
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
        // A frame that is not there ends the clip (or the stream) here.
        if (!loaded.frame) ended_ = true;
        if (next_ == loaded.number + 1) ready_.push_back(std::move(loaded));
        changed_.notify_all();
    }
}

}  // namespace lumora
