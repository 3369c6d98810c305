#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/HostFrameBuffer.h"
#include "host/tools/HostCommandLine.h"
#include "host/tools/RenderFrameInput.h"

namespace lumora {

// Converts and writes output frames on a thread of its own, in order, while
// the effect renders the next ones; at most two frames wait. A frame that
// cannot be written whole leaves no file of its own behind, and no later
// frame is written.
class WriteBehind {
public:
    WriteBehind(const Options& options, FrameInput& input);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Takes the frame as it is: the renderer draws the next into another.
    // False, taking nothing, once an earlier frame could not be written.
    bool push(int32_t n, std::shared_ptr<const HostFrameBuffer> frame);

    // Waits until every frame taken is written, or one could not be; then
    // the message naming that frame's file and why, or empty.
    std::string finish();
    // After finish: the number of the frame that could not be written; -1
    // when every frame taken was written.
    int32_t failedFrame() const { return failedFrame_; }

private:
    void drain();
    std::string writeFrame(int32_t maxval, int32_t n, const HostFrameBuffer& frame);
    std::string writeToStream(int32_t maxval, int32_t n, const HostFrameBuffer& frame);
    std::string writeToFile(int32_t maxval, int32_t n, const HostFrameBuffer& frame);
    template <class Write>
    bool writeInChunks(int32_t height, size_t lineBytes, Write&& write);

    const Options& options_;
    FrameInput& input_;
    std::mutex mutex_;
    std::condition_variable changed_;
    using Pending = std::pair<int32_t, std::shared_ptr<const HostFrameBuffer>>;
    std::deque<Pending> queue_;
    bool done_ = false;
    std::string failure_;
    int32_t failedFrame_ = -1;
    std::vector<uint8_t> chunkBytes_;
    std::thread thread_;
};

}  // namespace lumora
