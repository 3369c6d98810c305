#pragma once

#include <cstdint>

namespace lumora {

// Row kernels between the bytes of RGB frame files and streams and the
// 16-bit samples of RgbFrame (three per pixel). count is in samples of the
// output row; the plain loops leave the vectorising to the compiler.

// PNM pixel data, `depth` samples per pixel of which the first three are
// kept, 8-bit (wide false) or big-endian 16-bit. False when a sample lies
// above maxval: the file breaks its own header (the samples are then as the
// file holds them).
bool unpackPnmRow(const uint8_t* bytes, int64_t pixels, int64_t depth, bool wide, int32_t maxval,
                  uint16_t* samples);
// PNM pixel data of three samples per pixel: 8-bit or big-endian 16-bit.
void packPnmRow(const uint16_t* samples, int64_t count, bool wide, uint8_t* bytes);

// Raw stream samples: 8-bit or little-endian 16-bit.
void unpackRawRow(const uint8_t* bytes, int64_t count, bool sixteenBit, uint16_t* samples);
// Raw stream samples scaled from maxval to the stream's full scale (255 or
// 65535), rounded to nearest.
void packRawRow(const uint16_t* samples, int64_t count, int32_t maxval, bool sixteenBit,
                uint8_t* bytes);

}  // namespace lumora
