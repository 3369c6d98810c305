#include "imagefiles/BmpReader.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imagefiles/FileBytesLeft.h"
#include "imagefiles/ImageIO.h"
#include "imagefiles/PixelRows.h"

namespace lumora {

namespace {

// Why a read failed; every cause gives iorBmpFailed.
enum BmpFailure : int32_t {
    bmpNone = 0,
    bmpCannotOpen = 80,
    bmpShortRead = 81,  // a header cannot be read, or the stream reports an error
    bmpNoSignature = 82,
    bmpCompressed = 83,
    bmpBadSize = 84,     // width or height not positive, or above ImageIO::kMaxPixels
    bmpNoFirstRow = 86,  // the file ends before the end of the first pixel row
    bmpNoMemory = 85,
    bmpBitCount = 92,
};

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr uint32_t kHeadersEnd = kFileHeaderBytes + kInfoHeaderBytes;
constexpr uint16_t kSignature = 0x4D42;  // "BM" read little-endian
constexpr uint32_t kGreyTableBytes = 256 * 4;

struct BmpHeader {
    uint32_t pixelOffset = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    int32_t xPixelsPerMetre = 0;
    int32_t yPixelsPerMetre = 0;
    uint32_t coloursUsed = 0;

    bool grey() const { return bitCount == 8; }
    size_t bytesPerPixel() const { return bitCount / 8; }
};

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

BmpFailure readHeader(std::FILE* file, BmpHeader& header) {
    uint8_t fileHeader[kFileHeaderBytes];
    if (std::fread(fileHeader, 1, sizeof fileHeader, file) != sizeof fileHeader)
        return bmpShortRead;
    if (le16(fileHeader) != kSignature) return bmpNoSignature;
    header.pixelOffset = le32(fileHeader + 10);

    uint8_t info[kInfoHeaderBytes];
    if (std::fread(info, 1, sizeof info, file) != sizeof info) return bmpShortRead;
    header.width = static_cast<int32_t>(le32(info + 4));
    header.height = static_cast<int32_t>(le32(info + 8));
    header.bitCount = le16(info + 14);
    header.compression = le32(info + 16);
    header.xPixelsPerMetre = static_cast<int32_t>(le32(info + 24));
    header.yPixelsPerMetre = static_cast<int32_t>(le32(info + 28));
    header.coloursUsed = le32(info + 32);

    if (header.compression != 0) return bmpCompressed;
    if (header.bitCount != 8 && header.bitCount != 24 && header.bitCount != 32) return bmpBitCount;
    // Top-down bitmaps (negative height) and empty ones are not read.
    if (!ImageIO::sizeAllowed(header.width, header.height)) return bmpBadSize;
    return bmpNone;
}

// Pixels per metre to dots per inch, in single precision; 0 means 72 dpi.
float dpiFromPixelsPerMetre(int32_t pixelsPerMetre) {
    float dpi = static_cast<float>(pixelsPerMetre);
    dpi = dpi * 2.54f;
    dpi = dpi / 100.0f;
    return dpi == 0.0f ? ImageIO::kDefaultDpi : dpi;
}

// Bytes between the end of the headers and the first pixel row. The file
// header's pixel-data offset is used when it points past the headers;
// without it a colour table is assumed (256 entries for 8 bits, else as many
// as the colours-used field says).
uint64_t bytesBeforePixels(const BmpHeader& header) {
    if (header.pixelOffset >= kHeadersEnd) return header.pixelOffset - kHeadersEnd;
    return header.grey() ? kGreyTableBytes : uint64_t{header.coloursUsed} * 4;
}

// Skips n bytes by reading them, so that memory streams (which cannot seek
// past their end) behave as files do. A skip that meets the end of the data
// is not an error: the rows read afterwards are simply empty.
bool skipBytes(std::FILE* file, uint64_t n) {
    uint8_t scratch[4096];
    while (n > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch));
        const size_t got = std::fread(scratch, 1, want, file);
        if (got < want) return !std::ferror(file);
        n -= got;
    }
    return true;
}

// A header may announce a size that the few bytes after it cannot hold;
// the image is only allocated when at least the first row is in the file.
// A file that ends later, within its rows, is still read.
bool holdsFirstRow(std::FILE* file, const BmpHeader& header) {
    const uint64_t firstRowEnd =
        bytesBeforePixels(header) + header.bytesPerPixel() * static_cast<uint64_t>(header.width);
    const int64_t left = fileBytesLeft(file);
    return left >= 0 && static_cast<uint64_t>(left) >= firstRowEnd;
}

void storeRow(const uint8_t* row, const BmpHeader& header, ImageIO& image, size_t imageRow) {
    static constexpr int kBgrToRgb[3] = {2, 1, 0};
    const auto width = static_cast<size_t>(header.width);
    const size_t offset = imageRow * width;
    auto* plane0 = static_cast<uint8_t*>(image.planes[0]) + offset;
    if (header.grey()) {
        std::memcpy(plane0, row, width);
    } else {
        splitPixels8(row, header.bytesPerPixel(), kBgrToRgb, width, plane0,
                     static_cast<uint8_t*>(image.planes[1]) + offset,
                     static_cast<uint8_t*>(image.planes[2]) + offset);
    }
}

// Rows are stored bottom-up, each padded to a multiple of 4 bytes. A short
// read at the end of the file is not an error: the part of the row buffer
// not read keeps what it held before (only the first row's padding may be
// missing; it is zero). Every row above the one the file ends in would come
// from that same buffer, so reading stops there and that row is copied
// upwards: the rows read follow the file, not the height its header claims.
BmpFailure readRows(std::FILE* file, const BmpHeader& header, ImageIO& image, int64_t& rowsRead) {
    const auto width = static_cast<size_t>(header.width);
    const size_t rowBytes = (header.bytesPerPixel() * width + 3) & ~size_t{3};
    std::vector<uint8_t> row(rowBytes, 0);
    for (int64_t fileRow = 0; fileRow < image.height; ++fileRow) {
        if (image.abortWanted()) break;
        const bool whole = std::fread(row.data(), 1, rowBytes, file) == rowBytes;
        if (!whole && std::ferror(file)) return bmpShortRead;
        const auto imageRow = static_cast<size_t>(image.height - 1 - fileRow);
        storeRow(row.data(), header, image, imageRow);
        ++rowsRead;
        if (!whole) {
            for (int p = 0; p < (header.grey() ? 1 : 3); ++p)
                repeatRowUpwards(static_cast<uint8_t*>(image.planes[p]), width, imageRow);
            break;
        }
    }
    return bmpNone;
}

BmpFailure readBmpContent(std::FILE* file, ImageIO& image, bool withPixels, int64_t& rowsRead) {
    BmpHeader header;
    if (BmpFailure failure = readHeader(file, header)) return failure;
    if (withPixels) {
        if (!holdsFirstRow(file, header)) return bmpNoFirstRow;
        if (!image.create(header.width, header.height, stUInt8, header.grey(), false, true))
            return bmpNoMemory;
    } else {
        image.setHeader(header.width, header.height, stUInt8, header.grey());
    }
    image.xDpi = dpiFromPixelsPerMetre(header.xPixelsPerMetre);
    image.yDpi = dpiFromPixelsPerMetre(header.yPixelsPerMetre);
    if (withPixels) {
        if (!skipBytes(file, bytesBeforePixels(header))) return bmpShortRead;
        if (BmpFailure failure = readRows(file, header, image, rowsRead)) return failure;
    }
    image.fileType = iftBmp;
    return bmpNone;
}

}  // namespace

int32_t readBmpStream(ImageIO& image, std::FILE* file, bool withPixels, int64_t* rowsRead) {
    int64_t rows = 0;
    BmpFailure failure;
    try {
        failure = readBmpContent(file, image, withPixels, rows);
    } catch (const std::bad_alloc&) {
        failure = bmpNoMemory;
    }
    if (rowsRead) *rowsRead = rows;
    return image.finishReader(failure == bmpNone ? iorSuccess : iorBmpFailed, withPixels);
}

int32_t readBmp(ImageIO& image, int descriptor, bool withPixels) {
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (!file) {
        ::close(descriptor);
        return image.finishReader(iorBmpFailed, withPixels);
    }
    const int32_t result = readBmpStream(image, file, withPixels);
    std::fclose(file);
    return result;
}

}  // namespace lumora
