#pragma once

#include <cstdint>
#include <string>

#include "engine/FrameOutcome.h"

namespace lumora {

// "1 " + name for n = 1; else n in decimal, a blank, name and "s"
// (0 frames, 1 frame, 4 CPU cores).
std::string countText(uint64_t n, const std::string& name);

// "WxH progressive, Radius: n frames" (" interlaced" for interlaced frames).
std::string frameText(uint64_t width, uint64_t height, bool interlaced, uint64_t radius);

// The rate as the C format "%.3g" gives it in the C locale, whatever locale
// the process has ("7.53", never "7,53").
std::string rateText(float fps);

// Why a run has no rate, for the reasons below.
inline constexpr const char* kOutOfMemoryText = "out of memory";
inline constexpr const char* kTestFramesTooLargeText = "test frames do not fit in memory";

// Why a test frame with that outcome was not filtered.
std::string frameFailureText(FrameOutcome outcome);

// A search's trial whose frame failed: "failed: " + reason.
std::string failedTrialText(const std::string& reason);

// A search's last line when no combination ran whole.
std::string noBestCombinationText(const std::string& reason);

// A measurement's result when it has no rate: "none, " + reason.
std::string noRateText(const std::string& reason);

}  // namespace lumora
