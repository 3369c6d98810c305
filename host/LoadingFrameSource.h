#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "host/FrameSource.h"

namespace lumora {

// A clip loaded frame by frame as the render needs it, keeping only a window
// in memory. A sequential loader (a stream) is read in order; its length
// becomes known when it ends.
class LoadingFrameSource final : public FrameSource {
public:
    // Loads frame n, or answers null past the end (or on failure).
    using Loader = std::function<std::shared_ptr<HostFrameBuffer>(int32_t number)>;

    LoadingFrameSource(Loader loader, bool sequential, std::optional<int32_t> knownCount);

    int32_t frameCount() override;
    std::shared_ptr<HostFrameBuffer> frame(int32_t number) override;

    // Reads a stream on to frame `last` (or its end), so that the clip's
    // length is known before a render near the end asks for it.
    void prefetch(int32_t last);
    // Drops frames before `first`.
    void evictBefore(int32_t first);

private:
    void loadThrough(int32_t last);

    Loader loader_;
    bool sequential_;
    std::optional<int32_t> count_;
    int32_t nextToLoad_ = 0;
    std::map<int32_t, std::shared_ptr<HostFrameBuffer>> cache_;
};

}  // namespace lumora
