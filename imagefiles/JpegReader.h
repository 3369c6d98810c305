#pragma once

#include <cstdint>
#include <cstdio>

namespace lumora {

class ImageIO;

// Reads a baseline or progressive JPEG file with 1 or 3 components, open
// for reading on `descriptor` (which the reader closes), into image (header
// only, or with pixels) through libjpeg, keeping its COM and APPn segments
// (the first JpegMarkerList::kCapacity of them) and the camera data of its
// EXIF block. Returns 0, iorJpegFailed or iorAborted. With preview the
// pixels are decoded at 1/2, 1/4 or 1/8 size so that the image is at most
// 512 pixels wide where possible.
int32_t readJpeg(ImageIO& image, int descriptor, bool withPixels, bool preview);

// The same on a stream that is already open; the stream stays open.
int32_t readJpegStream(ImageIO& image, std::FILE* file, bool withPixels, bool preview);

}  // namespace lumora
