#pragma once

#include <cstdint>

namespace lumora {

class TiffDirectory;
class TiffImage;
class TiffIO;

// A compression scheme of one image, with the image's raw buffer (strip or
// tile bytes as stored). Reading: rawPtr is the next byte to decode and
// rawCount the bytes left. Writing: rawCount bytes are held from rawData on.
class TiffCodec {
public:
    TiffCodec() = default;
    virtual ~TiffCodec();
    TiffCodec(const TiffCodec&) = delete;
    TiffCodec& operator=(const TiffCodec&) = delete;

    // Takes the three pointers on the first call only.
    virtual bool init(TiffDirectory* directory, TiffIO* io, TiffImage* image);
    virtual bool setupDecode() { return true; }
    virtual bool setupEncode() { return true; }
    virtual bool preDecode(uint16_t sample) { return true; }
    virtual bool preEncode(uint16_t sample) { return true; }
    virtual bool postEncode() { return true; }
    // Brings 16- and 32-bit samples to host order when the file is swapped.
    virtual void postDecode(void* buffer, int64_t size);
    // Decoders fill exactly size bytes and answer 1, or raise.
    virtual int decodeRow(void* buffer, int64_t size, uint16_t sample) = 0;
    virtual int encodeRow(const void* buffer, int64_t size, uint16_t sample) = 0;
    virtual int decodeStrip(void* buffer, int64_t size, uint16_t sample) = 0;
    virtual int encodeStrip(const void* buffer, int64_t size, uint16_t sample) = 0;
    virtual int decodeTile(void* buffer, int64_t size, uint16_t sample) = 0;
    virtual int encodeTile(const void* buffer, int64_t size, uint16_t sample) = 0;
    virtual void close() {}
    // Skips rows while decoding; raises "Compression algorithm does not
    // support random access" unless a codec can.
    virtual bool seek(int64_t rows);
    virtual void cleanup() {}
    virtual uint32_t defaultStripSize(uint32_t rows);
    virtual void defaultTileSize(int& width, int& height);

    // Appends bytes to the raw buffer for writing, flushing it into the
    // current strip or tile whenever it is full; false when a flush fails.
    bool appendRaw(const uint8_t* bytes, int64_t n);

    TiffDirectory* directory = nullptr;
    TiffIO* io = nullptr;
    TiffImage* image = nullptr;
    int64_t row = -1;
    uint8_t* rawData = nullptr;
    int64_t rawDataSize = 0;
    uint8_t* rawPtr = nullptr;
    int64_t rawCount = 0;
    bool ownsRawData = false;  // rawData was allocated here and is freed here
};

// Compression 1: the bytes as they are.
class TiffCodecNone : public TiffCodec {
public:
    int decodeRow(void* buffer, int64_t size, uint16_t sample) override;
    int encodeRow(const void* buffer, int64_t size, uint16_t sample) override;
    int decodeStrip(void* buffer, int64_t size, uint16_t sample) override;
    int encodeStrip(const void* buffer, int64_t size, uint16_t sample) override;
    int decodeTile(void* buffer, int64_t size, uint16_t sample) override;
    int encodeTile(const void* buffer, int64_t size, uint16_t sample) override;
    bool seek(int64_t rows) override;

private:
    int dumpModeDecode(void* buffer, int64_t size);
    int dumpModeEncode(const void* buffer, int64_t size);
};

// Compression 32773: PackBits, one row at a time.
class TiffCodecPackBits : public TiffCodec {
public:
    bool preEncode(uint16_t sample) override;
    int decodeRow(void* buffer, int64_t size, uint16_t sample) override;
    int encodeRow(const void* buffer, int64_t size, uint16_t sample) override;
    int decodeStrip(void* buffer, int64_t size, uint16_t sample) override;
    int encodeStrip(const void* buffer, int64_t size, uint16_t sample) override;
    int decodeTile(void* buffer, int64_t size, uint16_t sample) override;
    int encodeTile(const void* buffer, int64_t size, uint16_t sample) override;

    int64_t rowSize = 0;

private:
    int packBitsDecodeInto(void* buffer, int64_t size);
    int packBitsEncodeChunk(const void* buffer, int64_t size);
};

}  // namespace lumora
