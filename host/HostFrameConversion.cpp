/*
 * Converts between host frames and the pixels of RGB frames, raw bytes, PNM bytes and the engine's
 * planar image. The byte conversions share two templates, one for each direction, which handle
 * plain 8-bit RGB in a direct pass and send anything else through small pieces of 16-bit samples,
 * with a lambda for the file's layout. RgbFrame conversions use the same line functions on whole
 * rows. The line functions choose their 8-bit or 2.14 version by pointer type, so callers must
 * cast a line according to the frame's componentType.
 */
#include "host/HostFrameConversion.h"

#include <algorithm>
#include <vector>

#include "engine/image/Image.h"
#include "host/FixedPointPixelRows.h"
#include "host/RgbPixelRows.h"
#include "host/RgbSampleRows.h"
#include "host/SampleScaler.h"

namespace lumora {

namespace {

// Pixels of a line converted through 16-bit samples at a time.
constexpr int64_t kPiecePixels = 256;

// The stored value that stands for 1.0: 2.14 has 14 fraction bits, so 1 << 14 is 16384.
int32_t hostFullScale(int32_t componentType) {
    return componentType == kAVXComponentType_UCHAR ? 255 : 16384;
}

// Whole lines at a time: the rounded scaling of SampleScaler per sample, with
// the identity (file and host share the full scale) as a plain copy. 2.14
// lines go through their row kernels.
void fillHostLine(const uint16_t* rgb, int64_t width, int32_t maxval, int32_t full,
                  const int32_t (&positions)[4], uint8_t* pixels) {
    // One pass for each colour, as positions may put the components in any order: input steps by 3
    // samples, output by 4 bytes.
    for (int c = 0; c < 3; ++c) {
        uint8_t* out = pixels + positions[c];
        const uint16_t* in = rgb + c;
        if (maxval == full) {
            for (int64_t x = 0; x < width; ++x) out[4 * x] = uint8_t(in[3 * x]);
        } else {
            const SampleScaler scale{uint32_t(maxval), uint32_t(full)};
            for (int64_t x = 0; x < width; ++x) out[4 * x] = uint8_t(scale(in[3 * x]));
        }
    }
    // The RGB input has no fourth component, so it is filled with full scale, 255 here.
    uint8_t* fourth = pixels + positions[3];
    for (int64_t x = 0; x < width; ++x) fourth[4 * x] = uint8_t(full);
}

void fillHostLine(const uint16_t* rgb, int64_t width, int32_t maxval, int32_t /*full*/,
                  const int32_t (&positions)[4], int16_t* pixels) {
    fixed214PixelsFromRgb16(rgb, width, maxval, positions, pixels);
}

// Reverses fillHostLine for the three colours and leaves the fourth out. Going from 255 to 65535,
// a stored 128 becomes 128 * 257 = 32896.
void readHostLine(const uint8_t* pixels, int64_t width, int32_t full, int32_t maxval,
                  const int32_t (&positions)[4], uint16_t* rgb) {
    const SampleScaler scale{uint32_t(full), uint32_t(maxval)};
    for (int c = 0; c < 3; ++c) {
        const uint8_t* in = pixels + positions[c];
        uint16_t* out = rgb + c;
        for (int64_t x = 0; x < width; ++x) {
            const int32_t value = std::clamp(int32_t(in[4 * x]), 0, full);
            out[3 * x] = uint16_t(maxval == full ? uint32_t(value) : scale(uint32_t(value)));
        }
    }
}

void readHostLine(const int16_t* pixels, int64_t width, int32_t /*full*/, int32_t maxval,
                  const int32_t (&positions)[4], uint16_t* rgb) {
    rgb16FromFixed214Pixels(pixels, width, positions, maxval, rgb);
}

// Lines of file bytes into host pixels: plain 8-bit RGB by byte shuffles,
// anything else through 16-bit samples a piece of a line at a time, which
// unpack(bytes, pixels, rgb) reads from the file's layout.
template <class Unpack>
void hostLinesFromBytes(const uint8_t* bytes, int32_t first, int32_t count, int32_t maxval,
                        int64_t pixelBytes, bool plainRgb8, HostFrameBuffer& host, Unpack unpack) {
    // bytes holds just the lines asked for, so it is indexed from 0 while the host line starts at
    // first. File lines follow each other without padding.
    const int32_t full = hostFullScale(host.componentType);
    const int64_t lineBytes = int64_t(host.width) * pixelBytes;
    // This path does not look at maxval, so a caller may set plainRgb8 only for three 8-bit
    // samples a pixel with maxval 255.
    if (plainRgb8 && host.componentType == kAVXComponentType_UCHAR) {
        for (int32_t y = 0; y < count; ++y)
            hostPixelsFromRgb8(bytes + y * lineBytes, host.width, host.positions,
                               host.line(first + y));
        return;
    }
    // A fixed stack buffer serves any width: a line of 600 pixels goes through as pieces of 256,
    // 256 and 88.
    uint16_t rgb[3 * kPiecePixels];
    for (int32_t y = 0; y < count; ++y) {
        const uint8_t* in = bytes + y * lineBytes;
        uint8_t* line = host.line(first + y);
        for (int64_t x = 0; x < host.width; x += kPiecePixels) {
            const int64_t pixels = std::min<int64_t>(kPiecePixels, host.width - x);
            unpack(in + x * pixelBytes, pixels, rgb);
            // The offset counts components: at x = 256 both calls add 1024, which is 1024 bytes at
            // 8 bits and 2048 at 2.14, since the cast comes before the addition.
            if (host.componentType == kAVXComponentType_UCHAR) {
                fillHostLine(rgb, pixels, maxval, full, host.positions, line + x * 4);
            } else {
                fillHostLine(rgb, pixels, maxval, full, host.positions,
                             reinterpret_cast<int16_t*>(line) + x * 4);
            }
        }
    }
}

// The way back: pack(rgb, samples, bytes) writes a piece's samples in the
// file's layout.
template <class Pack>
void bytesFromHostLines(const HostFrameBuffer& frame, int32_t first, int32_t count, int32_t maxval,
                        int64_t sampleBytes, bool plainRgb8, uint8_t* bytes, Pack pack) {
    const int32_t full = hostFullScale(frame.componentType);
    const int64_t lineBytes = int64_t(frame.width) * 3 * sampleBytes;
    // rgb8FromHostPixels is given no maxval, so plainRgb8 must imply 255.
    if (plainRgb8 && frame.componentType == kAVXComponentType_UCHAR) {
        for (int32_t y = 0; y < count; ++y)
            rgb8FromHostPixels(frame.line(first + y), frame.width, frame.positions,
                               bytes + y * lineBytes);
        return;
    }
    uint16_t rgb[3 * kPiecePixels];
    for (int32_t y = 0; y < count; ++y) {
        const uint8_t* line = frame.line(first + y);
        uint8_t* out = bytes + y * lineBytes;
        for (int64_t x = 0; x < frame.width; x += kPiecePixels) {
            const int64_t pixels = std::min<int64_t>(kPiecePixels, frame.width - x);
            if (frame.componentType == kAVXComponentType_UCHAR) {
                readHostLine(line + x * 4, pixels, full, maxval, frame.positions, rgb);
            } else {
                readHostLine(reinterpret_cast<const int16_t*>(line) + x * 4, pixels, full, maxval,
                             frame.positions, rgb);
            }
            // pack takes a count of samples, three to a pixel, where unpack takes pixels.
            pack(rgb, pixels * 3, out + x * 3 * sampleBytes);
        }
    }
}

// One component of a line of host pixels as a plane row: bytes as they are,
// 2.14 scaled to the working range.
void planeLineFromHost(const uint8_t* pixels, int64_t width, int32_t position, uint8_t* row) {
    for (int64_t x = 0; x < width; ++x) row[x] = pixels[4 * x + position];
}

// Maps 16384 to 255.0 and 8192 to 127.5. Nothing is clamped, so values below 0 or above 1.0 keep
// their excess in the float plane.
void planeLineFromHost(const int16_t* pixels, int64_t width, int32_t position, float* row) {
    for (int64_t x = 0; x < width; ++x)
        row[x] = float(pixels[4 * x + position]) * (255.0f / 16384.0f);
}

}  // namespace

HostFrameBuffer hostFrameFromRgb(const RgbFrame& frame, int32_t componentType) {
    HostFrameBuffer host;
    hostFrameFromRgb(frame, componentType, host);
    return host;
}

void hostFrameFromRgb(const RgbFrame& frame, int32_t componentType, HostFrameBuffer& host) {
    // A reused host of the same byte size keeps its old pixels at this point; the loop below then
    // goes over every line.
    host.reshape(frame.width, frame.height, componentType);
    const int32_t full = hostFullScale(componentType);
    for (int32_t y = 0; y < frame.height; ++y) {
        // Widened before multiplying, so the offset into a large frame cannot overflow int32_t.
        const uint16_t* rgb = frame.samples.data() + size_t(y) * size_t(frame.width) * 3;
        if (componentType == kAVXComponentType_UCHAR) {
            fillHostLine(rgb, frame.width, frame.maxval, full, host.positions, host.line(y));
        } else {
            fillHostLine(rgb, frame.width, frame.maxval, full, host.positions,
                         reinterpret_cast<int16_t*>(host.line(y)));
        }
    }
}

// The result carries the colours alone, scaled to 0..maxval; the fourth component is dropped.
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
    hostLinesFromRawBytes(bytes, 0, height, sixteenBit, host);
}

// host must already have its size and type, since this only fills count lines from first on.
// hostFrameFromRawBytes reshapes it beforehand.
void hostLinesFromRawBytes(const uint8_t* bytes, int32_t first, int32_t count, bool sixteenBit,
                           HostFrameBuffer& host) {
    const int64_t sampleBytes = sixteenBit ? 2 : 1;
    // Raw input is taken to use the whole range of its samples, so maxval follows from the sample
    // size.
    hostLinesFromBytes(bytes, first, count, sixteenBit ? 65535 : 255, 3 * sampleBytes, !sixteenBit,
                       host, [&](const uint8_t* in, int64_t pixels, uint16_t* rgb) {
                           unpackRawRow(in, pixels * 3, sixteenBit, rgb);
                       });
}

void rawBytesFromHostFrame(const HostFrameBuffer& frame, int32_t maxval, bool sixteenBit,
                           uint8_t* bytes) {
    rawBytesFromHostLines(frame, 0, frame.height, maxval, sixteenBit, bytes);
}

void rawBytesFromHostLines(const HostFrameBuffer& frame, int32_t first, int32_t count,
                           int32_t maxval, bool sixteenBit, uint8_t* bytes) {
    // 8-bit output with a smaller maxval, such as 235, still needs scaling and so goes through the
    // 16-bit pieces.
    bytesFromHostLines(frame, first, count, maxval, sixteenBit ? 2 : 1,
                       !sixteenBit && maxval == 255, bytes,
                       [&](const uint16_t* rgb, int64_t samples, uint8_t* out) {
                           packRawRow(rgb, samples, maxval, sixteenBit, out);
                       });
}

bool hostLinesFromPnmBytes(const uint8_t* bytes, int32_t first, int32_t count, int32_t depth,
                           int32_t maxval, HostFrameBuffer& host) {
    // PNM stores a sample in two bytes once maxval exceeds 255: depth 3 with maxval 1023 makes 6
    // bytes a pixel.
    const bool wide = maxval > 255;
    // Plain 8-bit RGB of maxval 255 takes the byte shuffles: no sample can
    // lie above it.
    bool within = true;
    hostLinesFromBytes(bytes, first, count, maxval, int64_t(depth) * (wide ? 2 : 1),
                       depth == 3 && maxval == 255, host,
                       [&](const uint8_t* in, int64_t pixels, uint16_t* rgb) {
                           // &= calls unpackPnmRow for every piece even after a failure, so all
                           // the lines are still converted, and a single false lasts to the end.
                           within &= unpackPnmRow(in, pixels, depth, wide, maxval, rgb);
                       });
    return within;
}

void pnmBytesFromHostLines(const HostFrameBuffer& frame, int32_t first, int32_t count,
                           int32_t maxval, uint8_t* bytes) {
    const bool wide = maxval > 255;
    // The output has three samples a pixel in any case, so maxval alone decides on the fast path.
    bytesFromHostLines(frame, first, count, maxval, wide ? 2 : 1, maxval == 255, bytes,
                       [&](const uint16_t* rgb, int64_t samples, uint8_t* out) {
                           packPnmRow(rgb, samples, wide, out);
                       });
}

void imageFromHostFrame(const HostFrameBuffer& frame, Image& image) {
    // 8-bit frames stay bytes, while 2.14 frames become float planes on a 0..255 scale.
    const bool eightBit = frame.componentType == kAVXComponentType_UCHAR;
    image.frameStructure = fsFrame;
    image.create(frame.width, frame.height, eightBit ? stUInt8 : stFloat, false, false, false);
    for (int32_t y = 0; y < frame.height; ++y) {
        const int64_t row = int64_t(y) * frame.width;
        // Planes come out as red, green and blue whatever the positions are; their rows are packed
        // at width samples each.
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
    // Taken last, since the hash has to cover the finished planes.
    image.computeContentHash();
}

}  // namespace lumora
