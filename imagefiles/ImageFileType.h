#pragma once

#include <cstdint>

namespace lumora {

// The kind of image file an ImageIO was read from.
enum ImageFileType : uint32_t {
    iftNone = 0,
    iftBmp = 1,
    iftJpeg = 2,
    iftTiff = 3,
    iftPng = 4,  // known to imageFileTypeExtension only; no reader
};

// "bmp", "jpg", "tif" or "png"; an empty text for any other value.
const char* imageFileTypeExtension(ImageFileType type);

// The text after the last "." anywhere in the name (folders included), or
// the empty text at the name's end when there is no ".".
const char* fileExtension(const char* fileName);

}  // namespace lumora
