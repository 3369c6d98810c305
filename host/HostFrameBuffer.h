#pragma once

#include <cstdint>
#include <vector>

#include "host/LargePageAllocator.h"
#include "platform/acf/AvxEffect.h"

namespace lumora {

// A frame as the host keeps it: interleaved pixels of four components
// (red, green, blue and a fourth the effect must leave alone), 8-bit or 2.14
// fixed point, with the field attributes the host reports for it.
struct HostFrameBuffer {
    int32_t width = 0;
    int32_t height = 0;
    int32_t componentType = kAVXComponentType_UCHAR;
    int32_t colorSpace = kAVXColorSpace_RGB;
    int32_t componentCount = 4;
    int32_t fieldType = kAVXFieldType_Frame;
    int32_t fieldLayout = 0;
    int32_t fieldOrder = kAVXFieldOrder_UpperFirst;
    int32_t positions[4] = {0, 1, 2, 3};  // of red, green, blue and the fourth component
    HostFrameBytes bytes;                 // lines without gaps

    // Zero-filled pixels of that size and component type.
    void allocate(int32_t newWidth, int32_t newHeight, int32_t newComponentType);
    // That size and component type; pixels already of that byte size are
    // left as they are (for a caller that overwrites them all), others are
    // zero-filled.
    void reshape(int32_t newWidth, int32_t newHeight, int32_t newComponentType);
    int64_t bytesPerComponent() const;
    int64_t lineBytes() const { return int64_t(width) * 4 * bytesPerComponent(); }
    uint8_t* line(int32_t y) { return bytes.data() + y * lineBytes(); }
    const uint8_t* line(int32_t y) const { return bytes.data() + y * lineBytes(); }

    // Component c (0 red, 1 green, 2 blue, 3 the fourth) of pixel (x, y) as
    // stored: 0..255, or the signed 2.14 value.
    int32_t sample(int32_t x, int32_t y, int c) const;
    void setSample(int32_t x, int32_t y, int c, int32_t value);

    // Same geometry, type and field attributes.
    bool sameLayout(const HostFrameBuffer& other) const;
};

}  // namespace lumora
