#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace lumora {

struct FrameSize {
    uint64_t width = 0;
    uint64_t height = 0;
    bool operator==(const FrameSize& other) const {
        return width == other.width && height == other.height;
    }
};

// The frame sizes offered for a search: 720 x 576, 1280 x 720, 1920 x 1080
// and the given frame (when it has pixels), by width then height, without
// duplicates.
std::vector<FrameSize> benchmarkFrameSizes(const std::optional<FrameSize>& frame);

}  // namespace lumora
