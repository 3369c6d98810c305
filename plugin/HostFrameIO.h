#pragma once

#include <cstdint>

#include "platform/acf/AvxEffect.h"

namespace lumora {

class Image;

// The frame number a read at `offset` from `current` delivers: clamped into
// the clip [0, count - 1], so that offsets before the first frame deliver
// frame 0 and offsets past the end the last frame. A clip without frames has
// nothing to deliver: throws ACF_E_FAIL rather than asking for frame -1.
int32_t clampedFrameNumber(int32_t current, int32_t offset, int32_t count);

// Fills image with the input frame at `offset` from the frame context's
// current frame, for the output field type being rendered: 8-bit frames as
// 8-bit Images, 2.14 frames as float Images in the working range 0..255.
// `interlaced` stores whole frames as stacked fields. Throws the host's code
// when a host call fails and ACF_E_INVALIDARG for a frame it cannot convert.
void readHostFrame(IAVXEffectContext* effectContext, IAVXFrameContext* frameContext,
                   IAVXRenderContext* renderContext, int32_t outputFieldType, int32_t offset,
                   Image& image, bool interlaced);

// Writes the three colour planes of image into the host's output frame in
// place; the fourth component keeps its value. ACF_E_INVALIDARG when the
// frame's format is not supported or its size or sample type does not match
// the image's; the host's code when one of its calls fails.
ACFRESULT writeHostFrame(const Image& image, IAVXFrame* frame);

}  // namespace lumora
