#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles/CameraInfo.h"
#include "imagefiles/tiff/TiffTagEntry.h"

namespace lumora::exiftest {

// An EXIF block (IFD0 with an Exif IFD) written by the TIFF library's own
// writer, in either byte order.
class ExifBlockWriter {
public:
    explicit ExifBlockWriter(bool bigEndian) : bigEndian_(bigEndian) {}

    template <class T>
    ExifBlockWriter& ifd0(int tag, uint16_t type, T value, uint32_t count = 1) {
        ifd0_.push_back(std::make_unique<TiffTagEntryT<T>>(tag, type, count, std::move(value)));
        return *this;
    }
    template <class T>
    ExifBlockWriter& exif(int tag, uint16_t type, T value, uint32_t count = 1) {
        exif_.push_back(std::make_unique<TiffTagEntryT<T>>(tag, type, count, std::move(value)));
        return *this;
    }
    ExifBlockWriter& ifd0Text(int tag, const std::string& text);
    ExifBlockWriter& exifShort(int tag, uint16_t value);
    ExifBlockWriter& exifReal(int tag, float value);
    // The MakerNote (UNDEFINED) of the Exif IFD. Its bytes may depend on
    // where the note lands in the block (offsets that count from the start of
    // the structure); `make` receives that position.
    ExifBlockWriter& makerNote(std::function<std::vector<uint8_t>(uint32_t position)> make);

    std::vector<uint8_t> bytes() const;

private:
    std::vector<uint8_t> write(const std::vector<uint8_t>* note) const;

    bool bigEndian_;
    std::vector<std::unique_ptr<TiffTagEntry>> ifd0_;
    std::vector<std::unique_ptr<TiffTagEntry>> exif_;
    std::function<std::vector<uint8_t>(uint32_t)> makeNote_;
};

// A maker-note directory in the makers' layout: an optional header, a 16-bit
// entry count, 12-byte entries and then the values that do not fit an entry.
class MakerNoteBuilder {
public:
    explicit MakerNoteBuilder(bool bigEndian, std::vector<uint8_t> header = {})
        : bigEndian_(bigEndian), header_(std::move(header)) {}

    // An entry whose value field holds two 16-bit values.
    MakerNoteBuilder& inlineShorts(uint16_t tag, uint16_t type, uint16_t first,
                                   uint16_t second = 0);
    // A SHORT list stored after the directory; its offset is written as
    // position + its place in the note (Canon counts from the structure).
    MakerNoteBuilder& shortList(uint16_t tag, const std::vector<uint16_t>& values);
    MakerNoteBuilder& rawEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t word);
    // Replaces the entry count written (for implausible counts).
    MakerNoteBuilder& entryCount(uint16_t count);

    std::vector<uint8_t> build(uint32_t position = 0) const;

private:
    struct NoteEntry {
        uint16_t tag, type;
        uint32_t count;
        uint32_t word;
        std::vector<uint16_t> outOfLine;
        bool wordAsShorts;
        uint16_t first, second;
    };
    void put16(std::vector<uint8_t>& out, uint16_t v) const;
    void put32(std::vector<uint8_t>& out, uint32_t v) const;

    bool bigEndian_;
    std::vector<uint8_t> header_;
    std::vector<NoteEntry> entries_;
    int countOverride_ = -1;
};

// A cleared record filled from an EXIF block held in memory.
CameraInfo cameraInfoFrom(const std::vector<uint8_t>& block);

// The EXIF block of a JPEG file: the payload of its first APP1 segment after
// "Exif" and two zero bytes; empty when there is none.
std::vector<uint8_t> jpegExifBlock(const std::vector<uint8_t>& jpeg);

}  // namespace lumora::exiftest
