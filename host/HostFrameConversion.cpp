#include "host/HostFrameConversion.h"

#include <algorithm>

#include "engine/Image.h"

namespace lumora {

namespace {

int32_t scaled(int64_t value, int64_t from, int64_t to) {
    return int32_t((value * to + from / 2) / from);
}

int32_t hostFullScale(int32_t componentType) {
    return componentType == kAVXComponentType_UCHAR ? 255 : 16384;
}

}  // namespace

HostFrameBuffer hostFrameFromRgb(const RgbFrame& frame, int32_t componentType) {
    HostFrameBuffer host;
    host.allocate(frame.width, frame.height, componentType);
    const int32_t full = hostFullScale(componentType);
    for (int32_t y = 0; y < frame.height; ++y) {
        for (int32_t x = 0; x < frame.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                host.setSample(x, y, c, scaled(frame.at(x, y, c), frame.maxval, full));
            }
            host.setSample(x, y, 3, full);
        }
    }
    return host;
}

RgbFrame rgbFromHostFrame(const HostFrameBuffer& frame, int32_t maxval) {
    RgbFrame rgb;
    rgb.allocate(frame.width, frame.height, maxval);
    const int32_t full = hostFullScale(frame.componentType);
    for (int32_t y = 0; y < frame.height; ++y) {
        for (int32_t x = 0; x < frame.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int32_t value = std::clamp(frame.sample(x, y, c), 0, full);
                rgb.at(x, y, c) = uint16_t(scaled(value, full, maxval));
            }
        }
    }
    return rgb;
}

void imageFromHostFrame(const HostFrameBuffer& frame, Image& image) {
    const bool eightBit = frame.componentType == kAVXComponentType_UCHAR;
    image.frameStructure = fsFrame;
    image.create(frame.width, frame.height, eightBit ? stUInt8 : stFloat, false, false, false);
    for (int32_t y = 0; y < frame.height; ++y) {
        for (int32_t x = 0; x < frame.width; ++x) {
            const int64_t i = int64_t(y) * frame.width + x;
            for (int c = 0; c < 3; ++c) {
                if (eightBit) {
                    static_cast<uint8_t*>(image.planes[c])[i] = uint8_t(frame.sample(x, y, c));
                } else {
                    static_cast<float*>(image.planes[c])[i] =
                        float(frame.sample(x, y, c)) * (255.0f / 16384.0f);
                }
            }
        }
    }
    image.computeContentHash();
}

}  // namespace lumora
