#include "host/HostFramePool.h"

#include <utility>

namespace lumora {

HostFramePool::HostFramePool(size_t keep) : shelf_(std::make_shared<Shelf>()) {
    shelf_->keep = keep;
}

std::shared_ptr<HostFrameBuffer> HostFramePool::acquire(int32_t width, int32_t height,
                                                        int32_t componentType) {
    std::unique_ptr<HostFrameBuffer> frame;
    {
        std::lock_guard<std::mutex> lock(shelf_->mutex);
        if (!shelf_->idle.empty()) {
            frame = std::move(shelf_->idle.back());
            shelf_->idle.pop_back();
        } else {
            ++shelf_->made;
        }
    }
    if (frame) {
        // Pixels of another geometry or type are cleared like new ones.
        const bool sameShape = frame->width == width && frame->height == height &&
                               frame->componentType == componentType;
        HostFrameBytes pixels = std::move(frame->bytes);
        if (!sameShape) pixels.clear();
        *frame = HostFrameBuffer();
        frame->bytes = std::move(pixels);
    } else {
        frame = std::make_unique<HostFrameBuffer>();
    }
    frame->reshape(width, height, componentType);
    // The deleter holds the shelf, so frames may come back after the pool is gone.
    return std::shared_ptr<HostFrameBuffer>(frame.release(),
                                            [shelf = shelf_](HostFrameBuffer* returned) {
                                                std::unique_ptr<HostFrameBuffer> owned(returned);
                                                std::lock_guard<std::mutex> lock(shelf->mutex);
                                                if (shelf->idle.size() < shelf->keep)
                                                    shelf->idle.push_back(std::move(owned));
                                            });
}

void HostFramePool::reserve(size_t count, int32_t width, int32_t height, int32_t componentType) {
    for (size_t i = 0; i < count; ++i) {
        {
            // A full shelf takes no more: no frame is made only to be freed.
            std::lock_guard<std::mutex> lock(shelf_->mutex);
            if (shelf_->idle.size() >= shelf_->keep) return;
        }
        auto frame = std::make_unique<HostFrameBuffer>();
        frame->allocate(width, height, componentType);
        std::lock_guard<std::mutex> lock(shelf_->mutex);
        ++shelf_->made;
        if (shelf_->idle.size() >= shelf_->keep) return;
        shelf_->idle.push_back(std::move(frame));
    }
}

int64_t HostFramePool::framesMade() const {
    std::lock_guard<std::mutex> lock(shelf_->mutex);
    return shelf_->made;
}

}  // namespace lumora
