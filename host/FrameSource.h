#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/HostFrameBuffer.h"

namespace lumora {

// Where the host's clip frames come from.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Frames in the clip; a stream whose end is not known yet answers a
    // number beyond every frame it can still deliver.
    virtual int32_t frameCount() = 0;
    // Frame 0..frameCount()-1, or null when it cannot be had.
    virtual std::shared_ptr<HostFrameBuffer> frame(int32_t number) = 0;
};

// A clip held in memory.
class MemoryFrameSource final : public FrameSource {
public:
    MemoryFrameSource() = default;
    explicit MemoryFrameSource(std::vector<std::shared_ptr<HostFrameBuffer>> frames)
        : frames_(std::move(frames)) {}

    int32_t frameCount() override { return int32_t(frames_.size()); }
    std::shared_ptr<HostFrameBuffer> frame(int32_t number) override {
        if (number < 0 || number >= frameCount()) return nullptr;
        return frames_[size_t(number)];
    }
    void add(std::shared_ptr<HostFrameBuffer> frame) { frames_.push_back(std::move(frame)); }

private:
    std::vector<std::shared_ptr<HostFrameBuffer>> frames_;
};

// The lines of one field of a frame as a frame of its own with the given
// field type (4 to 7): the first field holds the even lines, or the odd ones
// when the frame's field order puts the lower field first.
std::shared_ptr<HostFrameBuffer> extractField(const HostFrameBuffer& frame, int32_t fieldType);

}  // namespace lumora
