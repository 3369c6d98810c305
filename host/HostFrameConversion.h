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
// The same into host, reshaped to the frame's size (pixels it already holds
// at that size are overwritten, not cleared first).
void hostFrameFromRgb(const RgbFrame& frame, int32_t componentType, HostFrameBuffer& host);
// A host frame back into file samples of 0..maxval; 2.14 values outside 0..1
// are clipped.
RgbFrame rgbFromHostFrame(const HostFrameBuffer& frame, int32_t maxval);
// Raw stream frames (rgb24, or rgb48le) straight to and from host frames a
// line at a time, without a whole frame of file samples in between: the
// levels hostFrameFromRgb and rgbFromHostFrame give for the frames
// readRawFrame reads and writeRawFrame writes. bytes holds width x height x 3
// samples of 1 (or 2) bytes. host is reshaped to the frame's size like
// hostFrameFromRgb's.
void hostFrameFromRawBytes(const uint8_t* bytes, int32_t width, int32_t height, bool sixteenBit,
                           int32_t componentType, HostFrameBuffer& host);
void rawBytesFromHostFrame(const HostFrameBuffer& frame, int32_t maxval, bool sixteenBit,
                           uint8_t* bytes);
// The same for lines first .. first + count - 1 of the frame, bytes holding
// only those lines: a stream frame moves through a buffer of a few lines.
// host must have the frame's size and component type already.
void hostLinesFromRawBytes(const uint8_t* bytes, int32_t first, int32_t count, bool sixteenBit,
                           HostFrameBuffer& host);
void rawBytesFromHostLines(const HostFrameBuffer& frame, int32_t first, int32_t count,
                           int32_t maxval, bool sixteenBit, uint8_t* bytes);

// Rows of PPM or PAM pixel data as PnmRowReader reads them (depth samples
// per pixel, of which the first three are kept; 8-bit up to maxval 255,
// big-endian 16-bit above) into lines first .. first + count - 1 of host,
// which has the frame's size and component type already: the levels
// hostFrameFromRgb gives for the frame readPnmFile reads. False when a
// sample lies above maxval (the lines then hold no levels to use).
bool hostLinesFromPnmBytes(const uint8_t* bytes, int32_t first, int32_t count, int32_t depth,
                           int32_t maxval, HostFrameBuffer& host);
// Lines first .. first + count - 1 of a host frame as PPM pixel data of that
// maxval, as PnmRowWriter writes it: the bytes writePnmFile writes for the
// frame rgbFromHostFrame gives.
void pnmBytesFromHostLines(const HostFrameBuffer& frame, int32_t first, int32_t count,
                           int32_t maxval, uint8_t* bytes);

// A host frame as an engine Image (8-bit, or float in the working range 0..255
// for 2.14), for the host's own profile making.
void imageFromHostFrame(const HostFrameBuffer& frame, Image& image);

}  // namespace lumora
