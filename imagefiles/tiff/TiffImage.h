#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imagefiles/tiff/TiffCodec.h"

namespace lumora {

class TiffDirectory;
class TiffIO;

// The image data of one directory, read (or written) row by row, strip by
// strip or tile by tile through the codec's raw buffer. Made and owned by
// its directory (TiffDirectory::getImage).
class TiffImage {
public:
    static constexpr uint32_t kNoStrip = 0xFFFFFFFFu;

    TiffImage(TiffDirectory* directory, TiffIO* io, bool tiled);
    virtual ~TiffImage();
    TiffImage(const TiffImage&) = delete;
    TiffImage& operator=(const TiffImage&) = delete;

    // Keeps the scan-line size (strips) or the tile size (tiles).
    virtual void computeBlockSize() = 0;
    virtual uint32_t blockSize() const { return blockBytes; }

    // Counts the strips or tiles and makes the codec; raises for an
    // unsupported compression.
    void setup();

    // 1 with the row's blockSize() bytes in buffer, or -1. Rows of a
    // PackBits strip can only be read forwards (a restart goes back to the
    // strip's first row).
    int readScanline(void* buffer, uint32_t row, uint16_t sample);
    // Bytes delivered (at most size when size > 0), or 0 on failure.
    int readEncodedStrip(uint32_t strip, void* buffer, int size);
    // Raw bytes delivered (at most size when size >= 0), or -1.
    int readRawStrip(uint32_t strip, void* buffer, int size);
    int readEncodedTile(uint32_t tile, void* buffer, int size);
    int readRawTile(uint32_t tile, void* buffer, int size);
    uint32_t computeStrip(uint32_t row, uint16_t sample) const;
    uint32_t computeTile(uint32_t x, uint32_t y, uint32_t z, uint16_t sample) const;

    uint32_t scanlineSize() const;
    uint32_t vStripSize(uint32_t rows) const;
    uint32_t stripSize() const;
    uint32_t numberOfStrips() const;
    uint32_t tileRowSize() const;
    uint32_t vTileSize(uint32_t rows) const;
    uint32_t tileSize() const;
    uint32_t numberOfTiles() const;
    bool isByteSwapped() const;

    // Write side.
    int writeScanline(const void* buffer, uint32_t row, uint16_t sample);
    int writeEncodedStrip(uint32_t strip, const void* data, int size);
    int writeRawStrip(uint32_t strip, const void* data, int size);
    int writeEncodedTile(uint32_t tile, const void* data, int size);
    int writeRawTile(uint32_t tile, const void* data, int size);
    // Writes what the raw buffer holds; raises "Failed to flush out image data."
    void flush();
    // False unless data is being written.
    bool flushData();
    // Flushes data a write left in the raw buffer (used when the file closes).
    void flushPending();

    TiffDirectory* directory;
    TiffIO* io;
    std::unique_ptr<TiffCodec> codec;
    uint32_t stripsPerPlane = 0;
    uint32_t stripCount = 0;
    uint8_t decoderReady = 0;
    uint8_t encodePending = 0;
    uint8_t tiled;
    uint32_t blockBytes = 0;
    uint32_t currentStrip = kNoStrip;  // a tile image keeps its tile's column here
    uint32_t currentTile = kNoStrip;

private:
    void countBlocks();
    uint32_t planeOf(uint32_t block) const;
    uint32_t indexInPlane(uint32_t block) const;
    bool fillOrderDiffers() const;
    const char* fileName() const;

    void checkRead(bool tiles) const;
    bool seekToRow(uint32_t row, uint16_t sample);
    bool fillStrip(uint32_t strip);
    bool startStrip(uint32_t strip);
    int64_t readStripBytes(uint32_t strip, void* buffer, int64_t size);
    bool fillTile(uint32_t tile);
    bool startTile(uint32_t tile);
    int64_t readTileBytes(uint32_t tile, void* buffer, int64_t size);
    void readBufferSetup(int64_t size);

    void writeCheck(bool tiles);
    void writeBufferSetup();
    void appendToStrip(uint32_t index, const void* data, int64_t size);
    void growStrips(uint32_t n);
    void flushRawData();
    const void* samplesInFileOrder(const void* data, int64_t size,
                                   std::vector<uint8_t>& scratch) const;
};

class TiffStripImage : public TiffImage {
public:
    TiffStripImage(TiffDirectory* directory, TiffIO* io) : TiffImage(directory, io, false) {}
    void computeBlockSize() override;
};

class TiffTileImage : public TiffImage {
public:
    TiffTileImage(TiffDirectory* directory, TiffIO* io) : TiffImage(directory, io, true) {}
    void computeBlockSize() override;
};

}  // namespace lumora
