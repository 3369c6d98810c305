#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/NoiseProfile.h"
#include "engine/image/Image.h"

namespace lumora {

// Full-HD 8-bit frames of a textured picture panning two pixels per frame,
// with noise; interlaced frames hold two fields half a frame apart.
std::vector<std::unique_ptr<Image>> makePanningClip(int count, bool interlaced);

// One engine kept across frames, as the host drives it, with the bench
// profile and the default Rec.601 settings: each call filters the window of
// 2 * radius + 1 frames that slides by one frame over the first `slide`
// starting frames of the clip and then starts again.
class SlidingWindowFilter {
public:
    SlidingWindowFilter(const std::vector<std::unique_ptr<Image>>& clip, int slide,
                        const TemporalSettings& temporal);
    bool filterNext();
    FilterEngine& engine() { return engine_; }

private:
    const std::vector<std::unique_ptr<Image>>& clip_;
    const int slide_;
    const int radius_;
    NoiseProfile profile_;
    FilterSettings settings_;
    TemporalSettings temporal_;
    Image output_;
    int64_t frame_ = 0;
    // Last, so that it goes before the profile and settings it points to.
    FilterEngine engine_;
};

}  // namespace lumora
