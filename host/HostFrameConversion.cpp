#include "host/HostFrameConversion.h"

#include <algorithm>
#include <vector>

#include "engine/Image.h"
#include "host/RgbSampleRows.h"

namespace lumora {

namespace {

int32_t scaled(int64_t value, int64_t from, int64_t to) {
    return int32_t((value * to + from / 2) / from);
}

int32_t hostFullScale(int32_t componentType) {
    return componentType == kAVXComponentType_UCHAR ? 255 : 16384;
}

// Whole lines at a time: the same arithmetic as scaled() per sample, with
// the identity (file and host share the full scale) as a plain copy.
template <class Component>
void fillHostLine(const uint16_t* rgb, int64_t width, int32_t maxval, int32_t full,
                  const int32_t (&positions)[4], Component* pixels) {
    for (int c = 0; c < 3; ++c) {
        Component* out = pixels + positions[c];
        const uint16_t* in = rgb + c;
        if (maxval == full) {
            for (int64_t x = 0; x < width; ++x) out[4 * x] = Component(in[3 * x]);
        } else {
            for (int64_t x = 0; x < width; ++x)
                out[4 * x] = Component(scaled(in[3 * x], maxval, full));
        }
    }
    Component* fourth = pixels + positions[3];
    for (int64_t x = 0; x < width; ++x) fourth[4 * x] = Component(full);
}

template <class Component>
void readHostLine(const Component* pixels, int64_t width, int32_t full, int32_t maxval,
                  const int32_t (&positions)[4], uint16_t* rgb) {
    for (int c = 0; c < 3; ++c) {
        const Component* in = pixels + positions[c];
        uint16_t* out = rgb + c;
        for (int64_t x = 0; x < width; ++x) {
            const int32_t value = std::clamp(int32_t(in[4 * x]), 0, full);
            out[3 * x] = uint16_t(maxval == full ? value : scaled(value, full, maxval));
        }
    }
}

// One component of a line of host pixels as a plane row: bytes as they are,
// 2.14 scaled to the working range.
void planeLineFromHost(const uint8_t* pixels, int64_t width, int32_t position, uint8_t* row) {
    for (int64_t x = 0; x < width; ++x) row[x] = pixels[4 * x + position];
}

void planeLineFromHost(const int16_t* pixels, int64_t width, int32_t position, float* row) {
    for (int64_t x = 0; x < width; ++x)
        row[x] = float(pixels[4 * x + position]) * (255.0f / 16384.0f);
}

// 8-bit stream pixels and 8-bit host pixels share their levels: a line
// moves straight across, without 16-bit samples in between.
void hostLineFromRgb8(const uint8_t* rgb, int64_t width, const int32_t (&positions)[4],
                      uint8_t* pixels) {
    const int32_t r = positions[0], g = positions[1], b = positions[2], fourth = positions[3];
    for (int64_t x = 0; x < width; ++x, rgb += 3, pixels += 4) {
        pixels[r] = rgb[0];
        pixels[g] = rgb[1];
        pixels[b] = rgb[2];
        pixels[fourth] = uint8_t(kHostAlpha8);
    }
}

void rgb8FromHostLine(const uint8_t* pixels, int64_t width, const int32_t (&positions)[4],
                      uint8_t* rgb) {
    const int32_t r = positions[0], g = positions[1], b = positions[2];
    for (int64_t x = 0; x < width; ++x, rgb += 3, pixels += 4) {
        rgb[0] = pixels[r];
        rgb[1] = pixels[g];
        rgb[2] = pixels[b];
    }
}

}  // namespace

HostFrameBuffer hostFrameFromRgb(const RgbFrame& frame, int32_t componentType) {
    HostFrameBuffer host;
    hostFrameFromRgb(frame, componentType, host);
    return host;
}

void hostFrameFromRgb(const RgbFrame& frame, int32_t componentType, HostFrameBuffer& host) {
    host.reshape(frame.width, frame.height, componentType);
    const int32_t full = hostFullScale(componentType);
    for (int32_t y = 0; y < frame.height; ++y) {
        const uint16_t* rgb = frame.samples.data() + size_t(y) * size_t(frame.width) * 3;
        if (componentType == kAVXComponentType_UCHAR) {
            fillHostLine(rgb, frame.width, frame.maxval, full, host.positions, host.line(y));
        } else {
            fillHostLine(rgb, frame.width, frame.maxval, full, host.positions,
                         reinterpret_cast<int16_t*>(host.line(y)));
        }
    }
}

RgbFrame rgbFromHostFrame(const HostFrameBuffer& frame, int32_t maxval) {
    RgbFrame rgb;
    rgb.allocate(frame.width, frame.height, maxval);
    const int32_t full = hostFullScale(frame.componentType);
    for (int32_t y = 0; y < frame.height; ++y) {
        uint16_t* out = rgb.samples.data() + size_t(y) * size_t(frame.width) * 3;
        if (frame.componentType == kAVXComponentType_UCHAR) {
            readHostLine(frame.line(y), frame.width, full, maxval, frame.positions, out);
        } else {
            readHostLine(reinterpret_cast<const int16_t*>(frame.line(y)), frame.width, full, maxval,
                         frame.positions, out);
        }
    }
    return rgb;
}

void hostFrameFromRawBytes(const uint8_t* bytes, int32_t width, int32_t height, bool sixteenBit,
                           int32_t componentType, HostFrameBuffer& host) {
    host.reshape(width, height, componentType);
    const int32_t full = hostFullScale(componentType);
    const int32_t maxval = sixteenBit ? 65535 : 255;
    const int64_t count = int64_t(width) * 3;
    const int64_t lineBytes = count * (sixteenBit ? 2 : 1);
    if (!sixteenBit && componentType == kAVXComponentType_UCHAR) {
        for (int32_t y = 0; y < height; ++y)
            hostLineFromRgb8(bytes + y * lineBytes, width, host.positions, host.line(y));
        return;
    }
    std::vector<uint16_t> rgb(static_cast<size_t>(count));
    for (int32_t y = 0; y < height; ++y) {
        unpackRawRow(bytes + y * lineBytes, count, sixteenBit, rgb.data());
        if (componentType == kAVXComponentType_UCHAR) {
            fillHostLine(rgb.data(), width, maxval, full, host.positions, host.line(y));
        } else {
            fillHostLine(rgb.data(), width, maxval, full, host.positions,
                         reinterpret_cast<int16_t*>(host.line(y)));
        }
    }
}

void rawBytesFromHostFrame(const HostFrameBuffer& frame, int32_t maxval, bool sixteenBit,
                           uint8_t* bytes) {
    const int32_t full = hostFullScale(frame.componentType);
    const int64_t count = int64_t(frame.width) * 3;
    const int64_t lineBytes = count * (sixteenBit ? 2 : 1);
    if (!sixteenBit && maxval == 255 && frame.componentType == kAVXComponentType_UCHAR) {
        for (int32_t y = 0; y < frame.height; ++y)
            rgb8FromHostLine(frame.line(y), frame.width, frame.positions, bytes + y * lineBytes);
        return;
    }
    std::vector<uint16_t> rgb(static_cast<size_t>(count));
    for (int32_t y = 0; y < frame.height; ++y) {
        if (frame.componentType == kAVXComponentType_UCHAR) {
            readHostLine(frame.line(y), frame.width, full, maxval, frame.positions, rgb.data());
        } else {
            readHostLine(reinterpret_cast<const int16_t*>(frame.line(y)), frame.width, full, maxval,
                         frame.positions, rgb.data());
        }
        packRawRow(rgb.data(), count, maxval, sixteenBit, bytes + y * lineBytes);
    }
}

void imageFromHostFrame(const HostFrameBuffer& frame, Image& image) {
    const bool eightBit = frame.componentType == kAVXComponentType_UCHAR;
    image.frameStructure = fsFrame;
    image.create(frame.width, frame.height, eightBit ? stUInt8 : stFloat, false, false, false);
    for (int32_t y = 0; y < frame.height; ++y) {
        const int64_t row = int64_t(y) * frame.width;
        for (int c = 0; c < 3; ++c) {
            if (eightBit) {
                planeLineFromHost(frame.line(y), frame.width, frame.positions[c],
                                  static_cast<uint8_t*>(image.planes[c]) + row);
            } else {
                planeLineFromHost(reinterpret_cast<const int16_t*>(frame.line(y)), frame.width,
                                  frame.positions[c], static_cast<float*>(image.planes[c]) + row);
            }
        }
    }
    image.computeContentHash();
}

}  // namespace lumora
