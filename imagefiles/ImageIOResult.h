#pragma once

#include <cstdint>

namespace lumora {

// Result codes of an image read (ImageIOResult::code).
enum ImageIOResultCode : int32_t {
    iorSuccess = 0,
    iorNoFile = 1,                 // no name given, or the file does not exist
    iorCannotRead = 2,             // the file exists but cannot be read
    iorJpegFailed = 3,             // the JPEG reader failed
    iorBmpFailed = 4,              // the BMP reader failed
    iorTiffFailed = 5,             // the TIFF reader failed for a reason not listed below
    iorTiffCompression = 6,        // TIFF compression other than none and PackBits
    iorTiffLayered = 7,            // layered TIFF (a large ImageSourceData block)
    iorTiffSamplesPerPixel = 9,    // RGB TIFF without 3 or 4 samples per pixel
    iorUnsupportedExtension = 12,  // no extension, or one that names no supported type
    iorAborted = 13,               // stopped through abortRequested
};

// Outcome of ImageIO::readInfo and ImageIO::load; reads never throw.
struct ImageIOResult {
    int32_t code = iorSuccess;
    // For iorNoFile and iorCannotRead of a named file: the file and why it
    // cannot be read ("NAME: it is a FIFO, not a regular file"), valid until
    // the image's next read. Null otherwise.
    const char* detail = nullptr;
};

}  // namespace lumora
