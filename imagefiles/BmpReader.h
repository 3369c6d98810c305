#pragma once

#include <cstdint>
#include <cstdio>

namespace lumora {

class ImageIO;

// Reads an uncompressed 8-, 24- or 32-bit BMP file, open for reading on
// `descriptor` (which the reader closes), into image (header only, or with
// pixels) and returns the result code: 0, iorBmpFailed, or iorAborted.
// 8-bit files give their stored index as grey.
int32_t readBmp(ImageIO& image, int descriptor, bool withPixels);

// The same on a stream that is already open (a file, or memory through
// fmemopen); the stream stays open. rowsRead, when given, receives the
// number of pixel rows taken from the stream.
int32_t readBmpStream(ImageIO& image, std::FILE* file, bool withPixels,
                      int64_t* rowsRead = nullptr);

}  // namespace lumora
