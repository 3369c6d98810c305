#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/HostFrameBuffer.h"

namespace lumora {

// Host frames kept for reuse: a frame handed out goes back to the pool when
// its last owner lets go of it, so that a render of a clip allocates its
// frames once instead of once per frame. Safe to use from several threads;
// frames handed out may outlive the pool.
class HostFramePool {
public:
    // At most `keep` idle frames are held; more are freed as they come back.
    explicit HostFramePool(size_t keep = 4);

    // A frame of that size and component type with the default attributes.
    // A reused frame of the same size and type keeps the pixels it held (the
    // caller overwrites them, or relies on what it wrote there before); any
    // other is zero-filled.
    std::shared_ptr<HostFrameBuffer> acquire(int32_t width, int32_t height, int32_t componentType);

    // Makes `count` zero-filled frames of that size and component type and
    // keeps them for acquire, as far as the pool keeps idle frames: a thread
    // that has time to spare maps their pages so that the one that acquires
    // them later need not.
    void reserve(size_t count, int32_t width, int32_t height, int32_t componentType);

    // Frames made by the pool so far (not reused ones).
    int64_t framesMade() const;

private:
    struct Shelf {
        std::mutex mutex;
        std::vector<std::unique_ptr<HostFrameBuffer>> idle;
        size_t keep = 0;
        int64_t made = 0;
    };
    std::shared_ptr<Shelf> shelf_;
};

}  // namespace lumora
