#pragma once

#include <cstdint>

namespace lumora {

class ImageIO;

// Reads the first directory of an uncompressed or PackBits TIFF file (grey
// or RGB, 8-, 16- or 32-bit float samples, contiguous or separate planes)
// into image, header only or with pixels, and keeps a copy of that
// directory and its camera data. Returns 0, iorAborted or one of the TIFF
// result codes (iorTiffFailed, iorTiffCompression, iorTiffLayered,
// iorTiffSamplesPerPixel). The file is open for reading on `descriptor`,
// which the reader closes.
int32_t readTiff(ImageIO& image, int descriptor, bool withPixels);

// The same on a TIFF structure held in memory (size bytes, not copied and
// not changed).
int32_t readTiffMemory(ImageIO& image, void* data, int size, bool withPixels);

}  // namespace lumora
