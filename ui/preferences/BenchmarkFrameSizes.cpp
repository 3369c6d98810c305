#include "ui/preferences/BenchmarkFrameSizes.h"

#include <algorithm>

namespace lumora {

std::vector<FrameSize> benchmarkFrameSizes(const std::optional<FrameSize>& frame) {
    std::vector<FrameSize> sizes = {{720, 576}, {1280, 720}, {1920, 1080}};
    // An image without pixels offers no frame to measure.
    if (frame && frame->width > 0 && frame->height > 0) sizes.push_back(*frame);
    std::sort(sizes.begin(), sizes.end(), [](const FrameSize& a, const FrameSize& b) {
        return a.width != b.width ? a.width < b.width : a.height < b.height;
    });
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

}  // namespace lumora
