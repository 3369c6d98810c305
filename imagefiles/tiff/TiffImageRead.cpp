// Reading rows, strips and tiles of a TiffImage.
#include <algorithm>
#include <new>
#include <string>

#include "imagefiles/tiff/TiffBitReversal.h"
#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffIO.h"
#include "imagefiles/tiff/TiffImage.h"
#include "imagefiles/tiff/TiffTags.h"

namespace lumora {

namespace {

// Rounds up to a multiple of 1024: 1 and 1024 give 1024, 1025 gives 2048.
int64_t roundUpTo1024(int64_t size) {
    return (size + 1023) / 1024 * 1024;
}

// A zero divisor gives 0, which startTile raises to 1 before it divides by the result.
uint32_t ceilDiv(uint32_t a, uint32_t b) {
    return b == 0 ? 0 : a / b + (a % b != 0);
}

}  // namespace

// Runs first in each public read method. The strip and tile methods share counters such as
// stripCount, so using the wrong kind on an image would misread them; it raises instead.
void TiffImage::checkRead(bool tiles) const {
    if (io->openMode == 1) throw TiffError(tecRequest, io->name + ": File not open for reading");
    if (!tiles && tiled)
        throw TiffError(tecRequest, io->name + ": Can not read scanlines from a tiled image");
    if (tiles && !tiled)
        throw TiffError(tecRequest, io->name + ": Can not read tiles from a stripped image");
    // Without strips per plane no strip can be addressed (and the plane
    // arithmetic would divide by zero).
    if (stripsPerPlane == 0)
        throwTiffError(tecRequest, "%s: Image has no %s", fileName(), tiles ? "tiles" : "strips");
}

// Reads one row by positioning the codec with seekToRow and decoding one scan line. Reading rows
// in rising order is the cheap path: codec->row already equals the next row, so no skip is needed
// until the strip changes.
int TiffImage::readScanline(void* buffer, uint32_t row, uint16_t sample) {
    checkRead(false);
    if (!seekToRow(row, sample)) return -1;
    int result = codec->decodeRow(buffer, blockBytes, sample);
    // codec->row names the next row to decode, so it has to move with the decoder for seekToRow to
    // tell forward from backward.
    ++codec->row;
    if (result <= 0) return -1;
    codec->postDecode(buffer, blockBytes);
    return 1;
}

// Brings the codec to the start of the given row. It loads the strip if another one is current,
// restarts it if the row has already been passed, then skips forward over the rows between.
bool TiffImage::seekToRow(uint32_t row, uint16_t sample) {
    uint32_t length = directory->getImageLength();
    if (row >= length)
        throwTiffError(tecRequest, "%lu: Row out of range, max %lu",
                       static_cast<unsigned long>(row), static_cast<unsigned long>(length));
    uint32_t rowsPerStrip = directory->getRowsPerStrip();
    if (rowsPerStrip == 0) throwTiffError(tecRequest, "%s: RowsPerStrip is 0", fileName());
    uint64_t strip = row / rowsPerStrip;
    if (directory->getPlanarConfiguration() == 2) {
        uint16_t samples = directory->getSamplesPerPixel();
        if (sample >= samples)
            throwTiffError(tecRequest, "%lu: Sample out of range, max %lu",
                           static_cast<unsigned long>(sample), static_cast<unsigned long>(samples));
        // The 64-bit product cannot wrap, so an oversized strip number reaches the range test
        // below intact.
        strip += uint64_t{stripsPerPlane} * sample;
    }
    if (strip >= stripCount)
        throwTiffError(tecRequest, "%ld: Strip out of range, max %ld", static_cast<long>(strip),
                       static_cast<long>(stripCount));
    auto stripIndex = static_cast<uint32_t>(strip);
    if (stripIndex != currentStrip) {
        if (!fillStrip(stripIndex)) return false;
    } else if (row < codec->row) {
        if (!startStrip(stripIndex)) return false;
    }
    if (row != codec->row) {
        if (!codec->seek(row - codec->row)) return false;
        codec->row = row;
    }
    return true;
}

void TiffImage::readBufferSetup(int64_t size) {
    if (codec->ownsRawData) delete[] codec->rawData;
    // The fields are emptied before allocating, so a failed allocation leaves no pointer to the
    // freed buffer and a size of 0.
    codec->rawData = nullptr;
    codec->rawDataSize = 0;
    codec->ownsRawData = false;
    int64_t bytes = roundUpTo1024(size);
    // The non-throwing form lets a shortage be reported as a TiffError rather than std::bad_alloc.
    codec->rawData = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
    if (!codec->rawData)
        throwTiffError(tecNoMemory, "%s: No space for data buffer at scanline %ld", fileName(),
                       static_cast<long>(codec->row));
    codec->rawDataSize = bytes;
    codec->ownsRawData = true;
    codec->rawPtr = codec->rawData;
    codec->rawCount = 0;
    io->flags |= TiffIO::OwnBuffer;
}

// Loads a strip's stored bytes into the raw buffer and starts decoding it. The buffer is replaced
// only when the strip does not fit, so it grows to the largest strip met and is reused for smaller
// ones.
bool TiffImage::fillStrip(uint32_t strip) {
    uint32_t count = directory->getListValueAt(tagStripByteCounts, strip);
    // The signed view rejects 0 and everything from 0x80000000 up in one test.
    if (static_cast<int32_t>(count) <= 0)
        throwTiffError(tecInvalidByteCount, "%lu: Invalid strip byte count, strip %lu",
                       static_cast<unsigned long>(count), static_cast<unsigned long>(strip));
    if (count > codec->rawDataSize) {
        // The buffer is about to be replaced, so the strip it held must no longer count as
        // current; otherwise seekToRow could restart it from other bytes.
        currentStrip = kNoStrip;
        if (!(io->flags & TiffIO::OwnBuffer))
            throwTiffError(tecRequest, "%s: Data buffer too small to hold strip %lu", fileName(),
                           static_cast<unsigned long>(strip));
        // The byte count is untrusted: nothing is allocated for a strip that
        // does not lie inside the data.
        uint32_t offset = directory->getListValueAt(tagStripOffsets, strip);
        // A length of 0 tests the offset alone, which separates a bad offset (seek error) from a
        // strip that starts inside the data but runs past its end (read error).
        if (!io->holds(offset, 0))
            throwTiffError(tecSeek, "%s: Seek error at scanline %lu, strip %lu", fileName(),
                           static_cast<unsigned long>(codec->row),
                           static_cast<unsigned long>(strip));
        if (!io->holds(offset, count))
            throwTiffError(tecRead, "%s: Read error at scanline %lu", fileName(),
                           static_cast<unsigned long>(codec->row));
        readBufferSetup(count);
    }
    if (readStripBytes(strip, codec->rawData, count) != count) return false;
    // The bits are reversed in place before decoding, so a later restart of the strip must not
    // reverse them again; startStrip leaves the data alone.
    if (fillOrderDiffers()) reverseBits(codec->rawData, count);
    return startStrip(strip);
}

// Resets the decoder to the first row of the strip already in the raw buffer. setupDecode runs
// until it first succeeds and is then skipped for this image, while preDecode runs at each start.
bool TiffImage::startStrip(uint32_t strip) {
    if (!decoderReady) {
        if (!codec->setupDecode()) return false;
        decoderReady = 1;
    }
    currentStrip = strip;
    // Rows are counted within the plane: with 4 strips per plane and 8 rows per strip, strip 5 is
    // index 1 of plane 1 and starts at row 8.
    codec->row = int64_t{directory->getRowsPerStrip()} * indexInPlane(strip);
    codec->rawPtr = codec->rawData;
    codec->rawCount = directory->getListValueAt(tagStripByteCounts, strip);
    return codec->preDecode(static_cast<uint16_t>(planeOf(strip)));
}

// Reads size stored bytes from the beginning of the strip, either returning size or raising. It
// seeks on its own, so callers need not care where the last read left the position.
int64_t TiffImage::readStripBytes(uint32_t strip, void* buffer, int64_t size) {
    uint32_t offset = directory->getListValueAt(tagStripOffsets, strip);
    if (!io->holds(offset, 0) || !io->seekTo(offset))
        throwTiffError(tecSeek, "%s: Seek error at scanline %lu, strip %lu", fileName(),
                       static_cast<unsigned long>(codec->row), static_cast<unsigned long>(strip));
    if (!io->holds(offset, static_cast<uint64_t>(size)) || !io->readFully(buffer, size))
        throwTiffError(tecRead, "%s: Read error at scanline %lu", fileName(),
                       static_cast<unsigned long>(codec->row));
    return size;
}

int TiffImage::readEncodedStrip(uint32_t strip, void* buffer, int size) {
    checkRead(false);
    if (strip >= stripCount)
        throwTiffError(tecRequest, "%ld: Strip out of range, max %ld", static_cast<long>(strip),
                       static_cast<long>(stripCount));
    // The rows of this strip within its plane: the last strip of every plane
    // may be short.
    uint64_t rowsPerStrip = directory->getRowsPerStrip();
    uint64_t length = directory->getImageLength();
    // The 64-bit product keeps a huge RowsPerStrip, such as 0xFFFFFFFF for a single strip, from
    // wrapping.
    uint64_t firstRow = rowsPerStrip * indexInPlane(strip);
    // For 20 rows in strips of 8, strip 2 starts at row 16 and gets min(8, 4) = 4 rows.
    uint64_t rows = firstRow >= length ? 0 : std::min(rowsPerStrip, length - firstRow);
    int64_t n = directory->vStripSize(static_cast<uint32_t>(rows));
    // A size of 0 or less asks for the whole strip, so the buffer must then hold all of its
    // decoded bytes.
    if (size > 0 && size < n) n = size;
    if (!fillStrip(strip)) return 0;
    // Decoding moves the raw pointer past the rows; scan-line reads must
    // start the strip afresh.
    currentStrip = kNoStrip;
    if (codec->decodeStrip(buffer, n, static_cast<uint16_t>(planeOf(strip))) <= 0) return 0;
    codec->postDecode(buffer, n);
    return static_cast<int>(n);
}

// Delivers the stored bytes without decoding or bit reversal. It bypasses the codec's raw buffer,
// so a scan-line read in progress can continue afterwards.
int TiffImage::readRawStrip(uint32_t strip, void* buffer, int size) {
    checkRead(false);
    if (strip >= stripCount)
        throwTiffError(tecRequest, "%ld: Strip out of range, max %ld", static_cast<long>(strip),
                       static_cast<long>(stripCount));
    uint32_t count = directory->getListValueAt(tagStripByteCounts, strip);
    if (static_cast<int32_t>(count) <= 0)
        throwTiffError(tecRequest, "%lu: Invalid strip byte count, strip %lu",
                       static_cast<unsigned long>(count), static_cast<unsigned long>(strip));
    // Here 0 is a real limit and only a negative size asks for all bytes, unlike in
    // readEncodedStrip.
    int64_t n = size >= 0 && size < static_cast<int64_t>(count) ? size : count;
    return static_cast<int>(readStripBytes(strip, buffer, n));
}

// The tile counterpart of fillStrip, with the same order of checks: byte count, buffer size,
// offset, extent, and only then allocation. In its messages currentStrip is the column of the tile
// started last.
bool TiffImage::fillTile(uint32_t tile) {
    uint32_t count = directory->getListValueAt(tagTileByteCounts, tile);
    if (static_cast<int32_t>(count) <= 0)
        throwTiffError(tecInvalidByteCount, "%lu: Invalid tile byte count, tile %lu",
                       static_cast<unsigned long>(count), static_cast<unsigned long>(tile));
    if (count > codec->rawDataSize) {
        currentTile = kNoStrip;
        if (!(io->flags & TiffIO::OwnBuffer))
            throwTiffError(tecRequest, "%s: Data buffer too small to hold tile %ld", fileName(),
                           static_cast<long>(tile));
        uint32_t offset = directory->getListValueAt(tagTileOffsets, tile);
        if (!io->holds(offset, 0))
            throwTiffError(tecSeek, "%s: Seek error at row %ld, col %ld, tile %ld", fileName(),
                           static_cast<long>(codec->row), static_cast<long>(currentStrip),
                           static_cast<long>(tile));
        if (!io->holds(offset, count))
            throwTiffError(tecRead, "%s: Read error at row %ld, col %ld", fileName(),
                           static_cast<long>(codec->row), static_cast<long>(currentStrip));
        readBufferSetup(count);
    }
    if (readTileBytes(tile, codec->rawData, count) != count) return false;
    if (fillOrderDiffers()) reverseBits(codec->rawData, count);
    return startTile(tile);
}

// Prepares the decoder for the tile in the raw buffer; currentStrip receives a pixel column here
// instead of a strip number.
bool TiffImage::startTile(uint32_t tile) {
    if (!decoderReady) {
        if (!codec->setupDecode()) return false;
        decoderReady = 1;
    }
    currentTile = tile;
    // Row and column of the tile, for messages only.
    uint32_t tileWidth = directory->getTileWidth(), tileLength = directory->getTileLength();
    // The minimum of 1 keeps the divisions below from dividing by zero when a tile or image
    // dimension is 0.
    uint32_t across = std::max<uint32_t>(1, ceilDiv(directory->getImageWidth(), tileWidth));
    uint32_t down = std::max<uint32_t>(1, ceilDiv(directory->getImageLength(), tileLength));
    uint32_t inPlane = indexInPlane(tile);
    // For a 100 x 50 image with 32 x 32 tiles, across is 4 and down is 2, so tile 5 has row 32 *
    // (5 / 4 % 2) = 32 and column 32 * (5 % 4) = 32. The remainder by down restarts the rows in
    // each depth layer.
    codec->row = int64_t{tileLength} * (inPlane / across % down);
    currentStrip = tileWidth * (inPlane % across);
    codec->rawPtr = codec->rawData;
    codec->rawCount = directory->getListValueAt(tagTileByteCounts, tile);
    return codec->preDecode(static_cast<uint16_t>(planeOf(tile)));
}

int64_t TiffImage::readTileBytes(uint32_t tile, void* buffer, int64_t size) {
    uint32_t offset = directory->getListValueAt(tagTileOffsets, tile);
    if (!io->holds(offset, 0) || !io->seekTo(offset))
        throwTiffError(tecSeek, "%s: Seek error at row %ld, col %ld, tile %ld", fileName(),
                       static_cast<long>(codec->row), static_cast<long>(currentStrip),
                       static_cast<long>(tile));
    if (!io->holds(offset, static_cast<uint64_t>(size)) || !io->readFully(buffer, size))
        throwTiffError(tecRead, "%s: Read error at row %ld, col %ld", fileName(),
                       static_cast<long>(codec->row), static_cast<long>(currentStrip));
    return size;
}

// Loads and decodes a tile anew on each call, with no check for a tile already in the buffer. The
// caller's buffer must hold a full tile unless a smaller positive size is given.
int TiffImage::readEncodedTile(uint32_t tile, void* buffer, int size) {
    checkRead(true);
    if (tile >= stripCount)
        throwTiffError(tecRequest, "%ld: Tile out of range, max %ld", static_cast<long>(tile),
                       static_cast<long>(stripCount));
    // Edge tiles are stored at full size in TIFF, so the length is the same for every tile, unlike
    // the short last strip.
    int64_t n = blockBytes;
    if (size > 0 && size < n) n = size;
    if (!fillTile(tile)) return 0;
    if (codec->decodeTile(buffer, n, static_cast<uint16_t>(planeOf(tile))) <= 0) return 0;
    codec->postDecode(buffer, n);
    return static_cast<int>(n);
}

int TiffImage::readRawTile(uint32_t tile, void* buffer, int size) {
    checkRead(true);
    if (tile >= stripCount)
        throwTiffError(tecRequest, "%lu: Tile out of range, max %lu",
                       static_cast<unsigned long>(tile), static_cast<unsigned long>(stripCount));
    uint32_t count = directory->getListValueAt(tagTileByteCounts, tile);
    // A negative size asks for all stored bytes, while 0 or more is an upper limit: with 500
    // stored bytes, size 200 delivers 200 and size 800 delivers 500.
    int64_t n = size >= 0 && size < static_cast<int64_t>(count) ? size : count;
    return static_cast<int>(readTileBytes(tile, buffer, n));
}

}  // namespace lumora
