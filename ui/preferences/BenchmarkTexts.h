#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// "1 " + name for n = 1; else n in decimal, a blank, name and "s"
// (0 frames, 1 frame, 4 CPU cores).
std::string countText(uint64_t n, const std::string& name);

// "WxH progressive, Radius: n frames" (" interlaced" for interlaced frames).
std::string frameText(uint64_t width, uint64_t height, bool interlaced, uint64_t radius);

// The rate as the C format "%.3g" gives it in the C locale, whatever locale
// the process has ("7.53", never "7,53").
std::string rateText(float fps);

}  // namespace lumora
