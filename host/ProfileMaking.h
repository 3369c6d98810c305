#pragma once

#include <cstdint>
#include <string>

#include "host/HostFrameBuffer.h"

namespace lumora {

class NoiseProfile;

// Outcome of making a profile from one frame.
struct ProfileMakingResult {
    bool built = false;
    int areaResult = 0;  // a UniformAreaResult
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
    std::string message;
};

// Searches the frame for its largest uniform area and builds profile from
// it, as the configuration window's automatic profile does.
ProfileMakingResult makeProfileFromFrame(const HostFrameBuffer& frame, NoiseProfile& profile);

}  // namespace lumora
