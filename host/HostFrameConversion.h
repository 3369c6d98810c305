#pragma once

#include <cstdint>

#include "host/HostFrameBuffer.h"
#include "host/RgbFrameFiles.h"

namespace lumora {

class Image;

// The fourth component the host stores in the frames it makes.
constexpr int32_t kHostAlpha8 = 255;
constexpr int32_t kHostAlpha214 = 16384;

// A file frame as a host frame of the given component type (8-bit or 2.14,
// where 1.0 is 16384), rounded to the nearest level.
HostFrameBuffer hostFrameFromRgb(const RgbFrame& frame, int32_t componentType);
// A host frame back into file samples of 0..maxval; 2.14 values outside 0..1
// are clipped.
RgbFrame rgbFromHostFrame(const HostFrameBuffer& frame, int32_t maxval);
// A host frame as an engine Image (8-bit, or float in the working range 0..255
// for 2.14), for the host's own profile making.
void imageFromHostFrame(const HostFrameBuffer& frame, Image& image);

}  // namespace lumora
