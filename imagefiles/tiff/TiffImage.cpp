/*
 * Sets up the image data of one directory and does the block arithmetic that reading and writing
 * rely on. setup has to run before data is read: it counts the strips or tiles, picks the codec
 * from the compression tag and stores the block size. Strips and tiles share the same counters, so
 * stripCount and stripsPerPlane hold tile counts in a tiled image. The size queries pass straight
 * through to the directory.
 */
#include "imagefiles/tiff/TiffImage.h"

#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffIO.h"
#include "imagefiles/tiff/TiffTags.h"

namespace lumora {

namespace {

// Rounds up without forming a + b - 1, which could overflow: 100 / 32 gives 3 + 1 = 4, 96 / 32
// gives 3. A zero divisor yields 0.
uint32_t ceilDiv(uint32_t a, uint32_t b) {
    return b == 0 ? 0 : a / b + (a % b != 0);
}

}  // namespace

TiffImage::TiffImage(TiffDirectory* directory, TiffIO* io, bool tiled)
    : directory(directory), io(io), tiled(tiled ? 1 : 0) {}

TiffImage::~TiffImage() = default;

void TiffImage::setup() {
    countBlocks();
    uint16_t compression = directory->getCompression();
    if (compression == kCompressionNone)
        codec = std::make_unique<TiffCodecNone>();
    else if (compression == kCompressionPackBits)
        codec = std::make_unique<TiffCodecPackBits>();
    else
        throwTiffError(tecRequest, "%s: Unsupported tiff compression in file ;", fileName());
    if (!codec->init(directory, io, this))
        throwTiffError(tecRequest, "%s: Problem intializing codec in;", fileName());
    // This is a virtual call, so setup must run on the finished object and not from the TiffImage
    // constructor.
    computeBlockSize();
}

void TiffImage::countBlocks() {
    uint16_t samples = directory->getSamplesPerPixel();
    uint32_t blocks;
    if (tiled)
        blocks = directory->getTag(tagTileLength) ? directory->numberOfTiles() : samples;
    else
        blocks = directory->getTag(tagRowsPerStrip) ? directory->numberOfStrips() : samples;
    stripCount = blocks;
    bool separate = directory->getPlanarConfiguration() == 2;
    // With separate planes the blocks are numbered plane after plane: 12 blocks and 3 samples give
    // 4 per plane, so block 5 is index 1 of plane 1. Otherwise all blocks form a single plane.
    stripsPerPlane = separate && samples != 0 ? blocks / samples : blocks;
}

uint32_t TiffImage::planeOf(uint32_t block) const {
    return stripsPerPlane ? block / stripsPerPlane : 0;
}

uint32_t TiffImage::indexInPlane(uint32_t block) const {
    return stripsPerPlane ? block % stripsPerPlane : block;
}

bool TiffImage::fillOrderDiffers() const {
    uint32_t libraryOrder = io->flags & (TiffIO::FillOrderMsbToLsb | TiffIO::FillOrderLsbToMsb);
    // The two flag bits have the same values as the FillOrder tag, 1 and 2, so a zero AND means
    // the orders differ: tag 2 against flag 1 gives 0.
    return (directory->getFillOrder() & libraryOrder) == 0;
}

const char* TiffImage::fileName() const {
    return io ? io->name.c_str() : "";
}

uint32_t TiffImage::computeStrip(uint32_t row, uint16_t sample) const {
    uint32_t rowsPerStrip = directory->getRowsPerStrip();
    if (rowsPerStrip == 0) throwTiffError(tecRequest, "%s: RowsPerStrip is 0", fileName());
    uint32_t strip = row / rowsPerStrip;
    if (directory->getPlanarConfiguration() == 2) {
        uint16_t samples = directory->getSamplesPerPixel();
        if (sample >= samples)
            throwTiffError(tecRequest, "%u, Sample out of range, max %u", sample, samples);
        // Skips the strips of the planes before this sample: with 8 rows per strip and 4 strips
        // per plane, row 20 of sample 1 is strip 2 + 4 = 6.
        strip += stripsPerPlane * sample;
    }
    return strip;
}

uint32_t TiffImage::computeTile(uint32_t x, uint32_t y, uint32_t z, uint16_t sample) const {
    uint32_t width = directory->getImageWidth(), length = directory->getImageLength();
    uint32_t depth = directory->getImageDepth();
    uint32_t dx = directory->getTag(tagTileWidth) ? directory->getTileWidth() : 0;
    uint32_t dy = directory->getTag(tagTileLength) ? directory->getTileLength() : 0;
    uint32_t dz = directory->getTileDepth();
    if (depth == 1) z = 0;
    if (dx == 0) dx = width;
    if (dy == 0) dy = length;
    if (dz == 0) dz = depth;
    if (dx == 0 || dy == 0 || dz == 0) return 1;
    uint32_t across = ceilDiv(width, dx), down = ceilDiv(length, dy), layers = ceilDiv(depth, dz);
    // Tiles run left to right, then down, then by depth layer. For a 100 x 50 image with 32 x 32
    // tiles, across is 4 and down is 2, so x 40, y 35 is tile 4 * 1 + 1 = 5.
    uint32_t tile = across * down * (z / dz) + across * (y / dy) + x / dx;
    if (directory->getPlanarConfiguration() == 2) tile += across * down * layers * sample;
    return tile;
}

uint32_t TiffImage::scanlineSize() const {
    return directory->scanlineSize();
}
uint32_t TiffImage::vStripSize(uint32_t rows) const {
    return directory->vStripSize(rows);
}
uint32_t TiffImage::numberOfStrips() const {
    return directory->numberOfStrips();
}
uint32_t TiffImage::tileRowSize() const {
    return directory->tileRowSize();
}
uint32_t TiffImage::vTileSize(uint32_t rows) const {
    return directory->vTileSize(rows);
}
uint32_t TiffImage::numberOfTiles() const {
    return directory->numberOfTiles();
}
uint32_t TiffImage::tileSize() const {
    return directory->vTileSize(directory->getTileLength());
}

uint32_t TiffImage::stripSize() const {
    uint32_t rows = directory->getRowsPerStrip(), length = directory->getImageLength();
    return directory->vStripSize(rows < length ? rows : length);
}

bool TiffImage::isByteSwapped() const {
    return io->swapped();
}

void TiffStripImage::computeBlockSize() {
    // A strip image is decoded row by row, so its block is one scan line; readScanline decodes
    // exactly this many bytes.
    blockBytes = directory->scanlineSize();
}

void TiffTileImage::computeBlockSize() {
    blockBytes = directory->vTileSize(directory->getTileLength());
}

}  // namespace lumora
