#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/HostFrameBuffer.h"
#include "host/tools/RenderFrameInput.h"

namespace lumora {

// Reads and converts frames in order on a thread of its own, up to `depth`
// frames ahead of the last one taken, so that input overlaps the plug-in's
// start and the filtering. A request for any other frame than the next one
// read drops what was read ahead and goes on from there.
class ReadAhead {
public:
    ReadAhead(FrameInput& input, int32_t depth);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Frame n, or null past the end or when it cannot be read. The first
    // frame that cannot be read ends the input: every later load answers
    // null, and failure() tells why.
    std::shared_ptr<HostFrameBuffer> load(int32_t n);

    // Why a frame could not be read; empty while every load succeeded.
    // For the thread that loads.
    const std::string& failure() const { return failure_; }
    // The number of the frame that could not be read; -1 while none.
    int32_t failedFrame() const { return failedFrame_; }

private:
    struct Loaded {
        int32_t number = 0;
        std::shared_ptr<HostFrameBuffer> frame;
        std::string error;
    };

    bool isNextRead(int32_t n) const;
    void restartAt(int32_t n, std::unique_lock<std::mutex>& lock);
    void run();

    FrameInput& input_;
    const int32_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Loaded> ready_;
    int32_t next_ = 0;
    bool reading_ = false;
    bool ended_ = false;
    bool stop_ = false;
    std::string failure_;
    int32_t failedFrame_ = -1;
    std::thread thread_;
};

}  // namespace lumora
