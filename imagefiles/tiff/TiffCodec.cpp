/*
 * Moves image bytes between a caller's buffer and the raw strip or tile buffer, either unchanged
 * or PackBits-coded. Both codecs share rawPtr and rawCount: decoding advances the one and lowers
 * the other, while encoding goes through appendRaw, which has the image flush a full buffer. init
 * has to come first, because flushing, seeking and row sizes all go through the image pointer.
 */
#include "imagefiles/tiff/TiffCodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imagefiles/tiff/TiffByteOrder.h"
#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffIO.h"
#include "imagefiles/tiff/TiffImage.h"
#include "imagefiles/tiff/TiffPackBits.h"

namespace lumora {

TiffCodec::~TiffCodec() {
    // A buffer lent by someone else is left alone; an owned one must come from new[].
    if (ownsRawData) delete[] rawData;
}

bool TiffCodec::init(TiffDirectory* newDirectory, TiffIO* newIo, TiffImage* newImage) {
    if (!directory) {
        directory = newDirectory;
        io = newIo;
        image = newImage;
    }
    return true;
}

void TiffCodec::postDecode(void* buffer, int64_t size) {
    if (!io || !io->swapped()) return;
    // The first sample's depth decides for the whole buffer, and depths other than 16 and 32 pass
    // unchanged.
    uint16_t bits = directory->getBitsPerSample().at(0);
    if (bits == 16) swapArray16(buffer, size / 2);
    if (bits == 32) swapArray32(buffer, size / 4);
}

bool TiffCodec::seek(int64_t rows) {
    throw TiffError(tecRequest, "Compression algorithm does not support random access");
}

uint32_t TiffCodec::defaultStripSize(uint32_t rows) {
    if (rows > 0) return rows;
    uint32_t scanline = image ? image->scanlineSize() : 0;
    // Aims at strips of about 8192 bytes but at least one row: a 3000-byte scanline gives 2 rows,
    // a 10000-byte one gives 1.
    return std::max<uint32_t>(1, 8192 / std::max<uint32_t>(1, scanline));
}

void TiffCodec::defaultTileSize(int& width, int& height) {
    auto round = [](int& side) {
        if (side <= 0) side = 256;
        // TIFF wants tile sides in multiples of 16, so 100 becomes 112, while a side of zero or
        // less has already become 256.
        if (side % 16) side += 16 - side % 16;
    };
    round(width);
    round(height);
}

// With 8 bytes of room, 6 held and 5 to add, this copies 2, flushes, then copies 3. The loop
// relies on flushData lowering rawCount. A buffer that has just become full is flushed only when
// more bytes arrive, so the last bytes stay held until a later flush.
bool TiffCodec::appendRaw(const uint8_t* bytes, int64_t n) {
    if (!rawData || rawDataSize <= 0) return false;
    while (n > 0) {
        if (rawCount >= rawDataSize) {
            if (!image->flushData()) return false;
            continue;
        }
        int64_t piece = std::min(n, rawDataSize - rawCount);
        std::memcpy(rawData + rawCount, bytes, static_cast<size_t>(piece));
        rawCount += piece;
        rawPtr = rawData + rawCount;
        bytes += piece;
        n -= piece;
    }
    return true;
}

// --- Compression 1 ---------------------------------------------------------

int TiffCodecNone::dumpModeDecode(void* buffer, int64_t size) {
    // Tested before anything moves, so a shortage raises with rawPtr and rawCount unchanged.
    if (rawCount < size)
        throwTiffError(tecRequest, "DumpModeDecode: Not enough data for scanline %d",
                       static_cast<int>(row));
    // The caller may pass the raw buffer itself to decode in place; memcpy onto the same memory is
    // undefined.
    if (buffer != rawPtr && size > 0) std::memcpy(buffer, rawPtr, static_cast<size_t>(size));
    rawPtr += size;
    rawCount -= size;
    return 1;
}

int TiffCodecNone::dumpModeEncode(const void* buffer, int64_t size) {
    return appendRaw(static_cast<const uint8_t*>(buffer), size) ? 1 : -1;
}

int TiffCodecNone::decodeRow(void* buffer, int64_t size, uint16_t) {
    return dumpModeDecode(buffer, size);
}
int TiffCodecNone::decodeStrip(void* buffer, int64_t size, uint16_t) {
    return dumpModeDecode(buffer, size);
}
int TiffCodecNone::decodeTile(void* buffer, int64_t size, uint16_t) {
    return dumpModeDecode(buffer, size);
}
int TiffCodecNone::encodeRow(const void* buffer, int64_t size, uint16_t) {
    return dumpModeEncode(buffer, size);
}
int TiffCodecNone::encodeStrip(const void* buffer, int64_t size, uint16_t) {
    return dumpModeEncode(buffer, size);
}
int TiffCodecNone::encodeTile(const void* buffer, int64_t size, uint16_t) {
    return dumpModeEncode(buffer, size);
}

bool TiffCodecNone::seek(int64_t rows) {
    // The pointer stays inside the data; a skip past its end leaves nothing
    // for the next decode, which then reports the shortage.
    int64_t bytes = rows > 0 ? rows * static_cast<int64_t>(image->blockSize()) : 0;
    // Skipping 10 rows of 100 bytes with 250 left moves 250, not 1000.
    bytes = std::min(bytes, std::max<int64_t>(rawCount, 0));
    rawPtr += bytes;
    rawCount -= bytes;
    return true;
}

// --- Compression 32773 -----------------------------------------------------

bool TiffCodecPackBits::preEncode(uint16_t) {
    // Sets the piece length for packBitsEncodeChunk, so it must run before a strip or tile is
    // encoded.
    rowSize = image->tiled ? image->tileRowSize() : image->scanlineSize();
    return true;
}

int TiffCodecPackBits::packBitsDecodeInto(void* buffer, int64_t size) {
    const uint8_t* in = rawPtr;
    int64_t missing = packBitsDecode(&in, &rawCount, static_cast<uint8_t*>(buffer), size);
    // The decoder has already lowered rawCount, so rawPtr catches up here, before the shortage
    // test, and the two still agree if that raises.
    rawPtr += in - rawPtr;
    if (missing > 0)
        throwTiffError(tecRequest, "PackBitsDecode: Not enough data for scanline %d",
                       static_cast<int>(row));
    return 1;
}

int TiffCodecPackBits::decodeRow(void* buffer, int64_t size, uint16_t) {
    return packBitsDecodeInto(buffer, size);
}
int TiffCodecPackBits::decodeStrip(void* buffer, int64_t size, uint16_t) {
    return packBitsDecodeInto(buffer, size);
}
int TiffCodecPackBits::decodeTile(void* buffer, int64_t size, uint16_t) {
    return packBitsDecodeInto(buffer, size);
}

int TiffCodecPackBits::encodeRow(const void* buffer, int64_t size, uint16_t) {
    std::vector<uint8_t> packed;
    packBitsEncode(static_cast<const uint8_t*>(buffer), size, packed);
    return appendRaw(packed.data(), static_cast<int64_t>(packed.size())) ? 1 : -1;
}

int TiffCodecPackBits::packBitsEncodeChunk(const void* buffer, int64_t size) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // TIFF has each row packed separately, so no run may cross a row end. With rowSize 100, 250
    // bytes go out as pieces of 100, 100 and 50; without a row size the whole buffer is one piece.
    int64_t chunk = rowSize > 0 ? rowSize : size;
    while (size > 0) {
        int64_t piece = std::min(chunk, size);
        if (encodeRow(bytes, piece, 0) != 1) return -1;
        bytes += piece;
        size -= piece;
    }
    return 1;
}

int TiffCodecPackBits::encodeStrip(const void* buffer, int64_t size, uint16_t) {
    return packBitsEncodeChunk(buffer, size);
}
int TiffCodecPackBits::encodeTile(const void* buffer, int64_t size, uint16_t) {
    return packBitsEncodeChunk(buffer, size);
}

}  // namespace lumora
