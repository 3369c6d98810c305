#include "imagefiles/ExifTestSupport.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "engine/foundation/ByteBuffer.h"
#include "imagefiles/ExifReader.h"
#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffImageFile.h"
#include "imagefiles/tiff/TiffTags.h"

namespace lumora::exiftest {

namespace {

constexpr size_t kBlockCapacity = 1 << 16;

uint32_t makerNotePosition(std::vector<uint8_t> block) {
    TiffImageFile file;
    file.openMemory(block.data(), static_cast<int>(block.size()), "r");
    TiffDirectory* ifd0 = file.getDirectory(0);
    TiffDirectory* exif = ifd0 ? ifd0->getSubDirectory(tagExifIfd, 0) : nullptr;
    uint32_t position = exif ? exif->makerNoteOffset : 0;
    file.close();
    return position;
}

}  // namespace

ExifBlockWriter& ExifBlockWriter::ifd0Text(int tag, const std::string& text) {
    return ifd0<std::string>(tag, tftAscii, text, static_cast<uint32_t>(text.size() + 1));
}

ExifBlockWriter& ExifBlockWriter::exifShort(int tag, uint16_t value) {
    return exif<unsigned short>(tag, tftShort, value);
}

ExifBlockWriter& ExifBlockWriter::exifReal(int tag, float value) {
    return exif<float>(tag, tftRational, value);
}

ExifBlockWriter& ExifBlockWriter::makerNote(
    std::function<std::vector<uint8_t>(uint32_t position)> make) {
    makeNote_ = std::move(make);
    return *this;
}

std::vector<uint8_t> ExifBlockWriter::bytes() const {
    if (!makeNote_) return write(nullptr);
    // The note's size does not depend on its position, so a first write
    // tells where the final note lands.
    std::vector<uint8_t> note = makeNote_(0);
    uint32_t position = makerNotePosition(write(&note));
    note = makeNote_(position);
    std::vector<uint8_t> block = write(&note);
    if (makerNotePosition(block) != position) throw std::logic_error("maker note moved");
    return block;
}

std::vector<uint8_t> ExifBlockWriter::write(const std::vector<uint8_t>* note) const {
    std::vector<uint8_t> block(kBlockCapacity);
    TiffImageFile file;
    file.openMemory(block.data(), static_cast<int>(block.size()), bigEndian_ ? "wb" : "w");
    TiffDirectory& ifd0 = *file.appendDirectory();
    for (const auto& entry : ifd0_) ifd0.setTag(*entry);
    const DirPath exifPath{{0, 0}, {tagExifIfd, 0}};
    for (const auto& entry : exif_) file.setTagAt(*entry, exifPath);
    if (note)
        file.setTagAt(TiffTagEntryT<std::vector<char>>(
                          tagMakerNote, tftUndefined, static_cast<uint32_t>(note->size()),
                          std::vector<char>(note->begin(), note->end())),
                      exifPath);
    int size = 0;
    file.close(&size);
    block.resize(static_cast<size_t>(size));
    return block;
}

MakerNoteBuilder& MakerNoteBuilder::inlineShorts(uint16_t tag, uint16_t type, uint16_t first,
                                                 uint16_t second) {
    entries_.push_back({tag, type, 2, 0, {}, true, first, second});
    return *this;
}

MakerNoteBuilder& MakerNoteBuilder::shortList(uint16_t tag, const std::vector<uint16_t>& values) {
    entries_.push_back(
        {tag, tftShort, static_cast<uint32_t>(values.size()), 0, values, false, 0, 0});
    return *this;
}

MakerNoteBuilder& MakerNoteBuilder::rawEntry(uint16_t tag, uint16_t type, uint32_t count,
                                             uint32_t word) {
    entries_.push_back({tag, type, count, word, {}, false, 0, 0});
    return *this;
}

MakerNoteBuilder& MakerNoteBuilder::entryCount(uint16_t count) {
    countOverride_ = count;
    return *this;
}

void MakerNoteBuilder::put16(std::vector<uint8_t>& out, uint16_t v) const {
    out.push_back(static_cast<uint8_t>(bigEndian_ ? v >> 8 : v & 0xFF));
    out.push_back(static_cast<uint8_t>(bigEndian_ ? v & 0xFF : v >> 8));
}

void MakerNoteBuilder::put32(std::vector<uint8_t>& out, uint32_t v) const {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (bigEndian_ ? 24 - 8 * i : 8 * i)));
}

std::vector<uint8_t> MakerNoteBuilder::build(uint32_t position) const {
    std::vector<uint8_t> out = header_;
    put16(out, countOverride_ >= 0 ? static_cast<uint16_t>(countOverride_)
                                   : static_cast<uint16_t>(entries_.size()));
    size_t dataAt = out.size() + 12 * entries_.size() + 4;
    std::vector<uint8_t> data;
    for (const NoteEntry& e : entries_) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        if (e.wordAsShorts) {
            put16(out, e.first);
            put16(out, e.second);
        } else if (!e.outOfLine.empty()) {
            put32(out, position + static_cast<uint32_t>(dataAt + data.size()));
            for (uint16_t v : e.outOfLine) put16(data, v);
        } else {
            put32(out, e.word);
        }
    }
    put32(out, 0);  // next-directory link
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

CameraInfo cameraInfoFrom(const std::vector<uint8_t>& block) {
    ByteBuffer buffer;
    buffer.allocate(block.size());
    std::copy(block.begin(), block.end(), buffer.data);
    CameraInfo info;
    readCameraInfoFromExif(info, buffer);
    return info;
}

std::vector<uint8_t> jpegExifBlock(const std::vector<uint8_t>& jpeg) {
    static const uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    size_t at = 2;  // after SOI
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        uint8_t marker = jpeg[at + 1];
        size_t length = jpeg[at + 2] << 8 | jpeg[at + 3];
        if (marker == 0xDA || length < 2 || at + 2 + length > jpeg.size()) break;
        const uint8_t* payload = jpeg.data() + at + 4;
        if (marker == 0xE1)
            return length >= 8 &&
                           std::equal(std::begin(kExifHeader), std::end(kExifHeader), payload)
                       ? std::vector<uint8_t>(payload + 6, payload + length - 2)
                       : std::vector<uint8_t>();
        at += 2 + length;
    }
    return {};
}

}  // namespace lumora::exiftest
