// Writing rows, strips and tiles of a TiffImage (no caller in the system
// reads files this way; the writer serves tests and tools).
#include <algorithm>
#include <new>
#include <vector>

#include "imagefiles/tiff/TiffBitReversal.h"
#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffIO.h"
#include "imagefiles/tiff/TiffImage.h"
#include "imagefiles/tiff/TiffTags.h"

namespace lumora {

namespace {

// Smallest raw buffer writeBufferSetup allocates. A block of 2000 bytes still gets 16384, while a
// larger block gets its own size.
constexpr int64_t kMinWriteBuffer = 16384;

// One value is stored as a plain number entry, any other amount as a list entry. An entry
// therefore changes kind when growStrips takes it from one value to two, and longList has to
// accept both forms.
void storeLongList(TiffDirectory& directory, int tag, const std::vector<uint32_t>& values) {
    if (values.size() == 1) {
        directory.setTag(TiffTagEntryT<unsigned int>(tag, tftLong, 1, values[0]));
        return;
    }
    directory.setTag(TiffTagEntryT<std::vector<unsigned int>>(
        tag, tftLong, static_cast<uint32_t>(values.size()),
        std::vector<unsigned int>(values.begin(), values.end())));
}

// The result is empty when the tag is absent or holds another kind of value. appendToStrip turns
// that into an error through its bounds check, while growStrips simply starts from an empty list.
std::vector<uint32_t> longList(const TiffDirectory& directory, int tag) {
    std::vector<uint32_t> values;
    const TiffTagEntry* entry = directory.getTag(tag);
    if (entry) tiffLongValues(*entry, values);
    return values;
}

}  // namespace

// The result points either at the caller's data or into scratch, so scratch must outlive the
// encode call that uses it. That is why the callers declare it beside that call.
const void* TiffImage::samplesInFileOrder(const void* data, int64_t size,
                                          std::vector<uint8_t>& scratch) const {
    // Samples come in host order; a file of the other byte order stores them
    // swapped. The caller's buffer is left as it is.
    if (!io->swapped() || size <= 0) return data;
    const auto* bytes = static_cast<const uint8_t*>(data);
    scratch.assign(bytes, bytes + size);
    codec->postDecode(scratch.data(), size);
    return scratch.data();
}

// Runs at the first write, and again after flush() has cleared BeenWriting. It checks the tags the
// layout depends on, then makes sure both block lists exist before appendToStrip indexes them.
void TiffImage::writeCheck(bool tiles) {
    if (io->openMode == TiffIO::ModeReadOnly)
        throwTiffError(tecRequest, "%s: File not open for writing", fileName());
    if (!directory->getTag(tagImageWidth))
        throwTiffError(tecNoImageWidth, "%s: Must set \"ImageWidth\" before writing data",
                       fileName());
    if (!directory->getTag(tagPlanarConfiguration))
        throwTiffError(tecNoPlanarConfig,
                       "%s: Must set \"PlanarConfiguration\" before writing data", fileName());
    int offsetsTag = tiles ? tagTileOffsets : tagStripOffsets;
    int countsTag = tiles ? tagTileByteCounts : tagStripByteCounts;
    countBlocks();
    // Existing offsets are kept while the counts restart at 0. The first append to a block that
    // already has a place then seeks to offset + 0 and writes over its old data.
    if (directory->getTag(offsetsTag)) {
        storeLongList(*directory, countsTag, std::vector<uint32_t>(stripCount, 0));
    } else {
        std::vector<uint32_t> zeros(std::max<uint32_t>(stripCount, 1), 0);
        storeLongList(*directory, offsetsTag, zeros);
        storeLongList(*directory, countsTag, zeros);
    }
    computeBlockSize();
    // Set last, so a check that throws leaves the flag clear and the next write call repeats the
    // checks.
    io->flags |= TiffIO::BeenWriting;
}

void TiffImage::writeBufferSetup() {
    // A buffer is deleted only when the codec owns it. Pointer and ownership are cleared before
    // the allocation, so a throw below leaves no stale pointer to be freed twice.
    if (codec->ownsRawData) delete[] codec->rawData;
    codec->rawData = nullptr;
    codec->ownsRawData = false;
    int64_t bytes = std::max<int64_t>(blockBytes, kMinWriteBuffer);
    // The nothrow form returns null on failure, which is reported as a TiffError instead of
    // std::bad_alloc.
    codec->rawData = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
    if (!codec->rawData) throwTiffError(tecNoMemory, "%s: No space for output buffer", fileName());
    codec->rawDataSize = bytes;
    codec->ownsRawData = true;
    codec->rawCount = 0;
    codec->rawPtr = codec->rawData;
    io->flags |= TiffIO::OwnBuffer;
}

// Encodes one row into the raw buffer of its strip. Moving to another strip first finishes and
// writes out the previous one. Returns 1 on success and -1 when the codec or the flush fails;
// misuse throws.
int TiffImage::writeScanline(const void* buffer, uint32_t row, uint16_t sample) {
    if (!(io->flags & TiffIO::BeenWriting)) writeCheck(false);
    if (!codec->rawData) writeBufferSetup();
    bool separate = directory->getPlanarConfiguration() == 2;
    bool grew = false;
    if (row >= directory->getImageLength()) {
        // With separate planes the strip index depends on stripsPerPlane, so a longer image would
        // renumber the strips of the later planes. Only a single plane may grow.
        if (separate)
            throw TiffError(tecRequest,
                            "Can not change \"ImageLength\" when using separate planes");
        directory->setTag(TiffTagEntryT<unsigned int>(tagImageLength, tftLong, 1, row + 1));
        grew = true;
    }
    uint32_t rowsPerStrip = directory->getRowsPerStrip();
    if (rowsPerStrip == 0) throwTiffError(tecRequest, "%s: RowsPerStrip is 0", fileName());
    // With 8 rows per strip, row 19 lies in strip 2. If planes are separate and hold 3 strips
    // each, the same row of sample 1 is strip 3 * 1 + 2 = 5.
    uint32_t strip = row / rowsPerStrip;
    if (separate) {
        uint16_t samples = directory->getSamplesPerPixel();
        if (sample >= samples)
            throwTiffError(tecRequest, "%d: Sample out of range, max %d", sample, samples);
        strip += stripsPerPlane * sample;
    }
    if (strip >= stripCount) growStrips(1);
    if (strip != currentStrip) {
        // The old strip must go out before currentStrip changes, because flushRawData uses
        // currentStrip to decide which strip receives the buffered bytes.
        if (!flushData()) return -1;
        currentStrip = strip;
        if (grew) {
            uint32_t length = directory->getImageLength();
            // Rounds up without the overflow that adding rowsPerStrip - 1 could cause: 19 rows at
            // 8 per strip give 2 + 1 = 3 strips.
            stripsPerPlane = length / rowsPerStrip + (length % rowsPerStrip != 0);
        }
        codec->row = int64_t{rowsPerStrip} * indexInPlane(strip);
        // setupEncode runs once and decoderReady remembers it, also across the strip and tile
        // writers; preEncode runs for each new strip.
        if (!decoderReady) {
            if (!codec->setupEncode()) return -1;
            decoderReady = 1;
        }
        if (!codec->preEncode(sample)) return -1;
        // Tells flushData that this strip still needs postEncode, since its rows arrive in
        // separate calls.
        encodePending = 1;
    }
    if (row < codec->row) {
        // Back to the strip's first row with an empty raw buffer.
        codec->row = int64_t{rowsPerStrip} * indexInPlane(strip);
        codec->rawCount = 0;
        codec->rawPtr = codec->rawData;
    }
    // Rows of a strip are written in order: the raw buffer cannot skip.
    if (row > codec->row)
        throw TiffError(tecRequest, "Compression algorithm does not support random access");
    std::vector<uint8_t> scratch;
    if (codec->encodeRow(samplesInFileOrder(buffer, blockBytes, scratch), blockBytes, sample) <= 0)
        return -1;
    // Advanced only after the row was encoded, so codec->row is the next row this strip accepts. A
    // failed row can be tried again under the same number.
    ++codec->row;
    return 1;
}

// Encodes a whole strip in one call and writes it at once. Returns size, or 0 when a codec step
// fails; unlike the scanline and tile writers it does not use -1.
int TiffImage::writeEncodedStrip(uint32_t strip, const void* data, int size) {
    if (!(io->flags & TiffIO::BeenWriting)) writeCheck(false);
    if (!codec->rawData) writeBufferSetup();
    if (strip >= stripCount) {
        if (directory->getPlanarConfiguration() == 2)
            throw TiffError(tecRequest, "Can not grow image by strips when using separate planes");
        // Growth is by one strip per call, so new strips should be written in ascending order.
        // With a single plane, all strips belong to it, hence stripsPerPlane equals stripCount.
        growStrips(1);
        stripsPerPlane = stripCount;
    }
    currentStrip = strip;
    codec->row = int64_t{directory->getRowsPerStrip()} * indexInPlane(strip);
    if (!decoderReady) {
        if (!codec->setupEncode()) return 0;
        decoderReady = 1;
    }
    // postEncode is called directly below, so a later flushData must not run it a second time for
    // this strip.
    encodePending = 0;
    auto sample = static_cast<uint16_t>(planeOf(strip));
    if (!codec->preEncode(sample)) return 0;
    std::vector<uint8_t> scratch;
    if (codec->encodeStrip(samplesInFileOrder(data, size, scratch), size, sample) <= 0) return 0;
    if (!codec->postEncode()) return 0;
    flushRawData();
    return size;
}

// Stores bytes that are already encoded: no codec step, byte swap or bit reversal touches them.
// Repeated calls for one strip add to its data.
int TiffImage::writeRawStrip(uint32_t strip, const void* data, int size) {
    if (!(io->flags & TiffIO::BeenWriting)) writeCheck(false);
    if (strip >= stripCount) {
        if (directory->getPlanarConfiguration() == 2)
            throw TiffError(tecRequest, "Can not grow image by strips when using separate planes");
        growStrips(1);
        stripsPerPlane = stripCount;
    }
    appendToStrip(strip, data, size);
    return size;
}

int TiffImage::writeEncodedTile(uint32_t tile, const void* data, int size) {
    if (!(io->flags & TiffIO::BeenWriting)) writeCheck(true);
    if (!codec->rawData) writeBufferSetup();
    // For tiled images stripCount is the number of tiles. Tiles are never added here, so an index
    // past the end is an error.
    if (tile >= stripCount)
        throwTiffError(tecRequest, "%ld: Tile out of range, max %ld", static_cast<long>(tile),
                       static_cast<long>(stripCount));
    currentTile = tile;
    uint32_t tileWidth = directory->getTileWidth(), tileLength = directory->getTileLength();
    // Tiles per row of tiles, rounded up: width 100 with tiles of 32 gives 131 / 32 = 4. A tile
    // width of 0 gives 0, which the next lines test before dividing.
    uint32_t across = tileWidth ? (directory->getImageWidth() + tileWidth - 1) / tileWidth : 0;
    uint32_t inPlane = indexInPlane(tile);
    codec->row = across ? int64_t{tileLength} * (inPlane / across) : 0;
    // Here currentStrip holds the tile's left pixel column, not a strip index. With 4 tiles
    // across, tile 6 starts at row tileLength * 1 and column 32 * 2 = 64. flushRawData picks
    // currentTile for tiled images.
    currentStrip = across ? tileWidth * (inPlane % across) : 0;
    if (!decoderReady) {
        if (!codec->setupEncode()) return -1;
        decoderReady = 1;
    }
    encodePending = 0;
    auto sample = static_cast<uint16_t>(planeOf(tile));
    // A negative size becomes 0 and a size above one tile is cut to blockBytes. The return value
    // is this clamped count, which can differ from size.
    int64_t n = std::min<int64_t>(std::max(size, 0), blockBytes);
    if (!codec->preEncode(sample)) return -1;
    std::vector<uint8_t> scratch;
    if (codec->encodeTile(samplesInFileOrder(data, n, scratch), n, sample) <= 0) return -1;
    if (!codec->postEncode()) return -1;
    flushRawData();
    return static_cast<int>(n);
}

int TiffImage::writeRawTile(uint32_t tile, const void* data, int size) {
    if (!(io->flags & TiffIO::BeenWriting)) writeCheck(true);
    if (tile >= stripCount)
        throwTiffError(tecRequest, "%s: Tile %lu out of range, max %lu", fileName(),
                       static_cast<unsigned long>(tile), static_cast<unsigned long>(stripCount));
    appendToStrip(tile, data, size);
    return size;
}

// Adds bytes to one strip or tile and records them in both lists. The raw and the encoded writers
// all end here, and failures throw.
void TiffImage::appendToStrip(uint32_t index, const void* data, int64_t size) {
    int offsetsTag = tiled ? tagTileOffsets : tagStripOffsets;
    int countsTag = tiled ? tagTileByteCounts : tagStripByteCounts;
    std::vector<uint32_t> offsets = longList(*directory, offsetsTag);
    std::vector<uint32_t> counts = longList(*directory, countsTag);
    if (index >= offsets.size() || index >= counts.size() || size < 0)
        throwTiffError(tecRequest, "%s: Seek error at scanline %lu", fileName(),
                       static_cast<unsigned long>(codec->row));
    // Offset 0 marks a block without a place yet. Such a block starts at the end of the file; one
    // with a place continues right after the bytes it already has.
    if (offsets[index] == 0) {
        uint64_t end = io->handleIO->seek(0, 2);
        // Offsets are stored as 32-bit numbers, so a start beyond that range is refused before it
        // is narrowed.
        if (end == kTiffSeekFailed || end > UINT32_MAX)
            throwTiffError(tecRequest, "%s: Seek error at scanline %lu", fileName(),
                           static_cast<unsigned long>(codec->row));
        offsets[index] = static_cast<uint32_t>(end);
    } else if (!io->seekTo(uint64_t{offsets[index]} + counts[index])) {
        throwTiffError(tecRequest, "%s: Seek error at scanline %lu", fileName(),
                       static_cast<unsigned long>(codec->row));
    }
    if (!io->writeFully(data, size))
        throwTiffError(tecRequest, "%s: Write error at scanline %lu", fileName(),
                       static_cast<unsigned long>(codec->row));
    // The lists are changed and stored only after the write succeeded, so a failed write leaves
    // the directory entries as they were.
    counts[index] += static_cast<uint32_t>(size);
    storeLongList(*directory, offsetsTag, offsets);
    storeLongList(*directory, countsTag, counts);
}

void TiffImage::growStrips(uint32_t n) {
    int offsetsTag = tiled ? tagTileOffsets : tagStripOffsets;
    int countsTag = tiled ? tagTileByteCounts : tagStripByteCounts;
    std::vector<uint32_t> offsets = longList(*directory, offsetsTag);
    std::vector<uint32_t> counts = longList(*directory, countsTag);
    // New entries are 0 in both lists, which appendToStrip reads as not placed yet.
    offsets.resize(offsets.size() + n, 0);
    counts.resize(counts.size() + n, 0);
    stripCount += n;
    storeLongList(*directory, offsetsTag, offsets);
    storeLongList(*directory, countsTag, counts);
}

void TiffImage::flushRawData() {
    if (codec->rawCount <= 0) return;
    // The bits are reversed in place. This is harmless to later rows because the buffer is marked
    // empty right after it is written.
    if (fillOrderDiffers()) reverseBits(codec->rawData, codec->rawCount);
    appendToStrip(tiled ? currentTile : currentStrip, codec->rawData, codec->rawCount);
    codec->rawCount = 0;
    codec->rawPtr = codec->rawData;
}

bool TiffImage::flushData() {
    if (!(io->flags & TiffIO::BeenWriting)) return false;
    if (encodePending) {
        // postEncode comes before flushRawData so that whatever it leaves in the raw buffer still
        // goes out with this block. If it fails, encodePending stays set.
        if (!codec->postEncode()) return false;
        encodePending = 0;
    }
    flushRawData();
    return true;
}

// Clearing BeenWriting ends the writing phase: the next write call goes through writeCheck again.
void TiffImage::flush() {
    if (!flushData()) throw TiffError(tecRequest, "Failed to flush out image data.");
    io->flags &= ~TiffIO::BeenWriting;
}

void TiffImage::flushPending() {
    if (!(io->flags & TiffIO::BeenWriting) || !codec) return;
    // Flushes only when bytes or an unfinished strip are waiting, so a call with nothing pending
    // leaves BeenWriting set.
    if (codec->rawCount > 0 || encodePending) flush();
}

}  // namespace lumora
