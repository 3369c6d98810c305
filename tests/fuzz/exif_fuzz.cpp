// libFuzzer target: arbitrary bytes read as an EXIF block, and the same bytes
// (after a selector byte) as the maker note of a camera whose make and model
// pick each maker-note reader; the camera texts are made from every result.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "engine/foundation/ByteBuffer.h"
#include "imagefiles/CameraInfo.h"
#include "imagefiles/CameraTexts.h"
#include "imagefiles/ExifReader.h"

namespace {

using namespace lumora;

struct Camera {
    const char* maker;
    const char* model;
};

// Each maker-note reader and each Nikon layout.
const Camera kCameras[] = {
    {"Canon", "Canon EOS 5D"}, {"NIKON CORPORATION", "NIKON D80"},
    {"NIKON", "E995"},         {"NIKON", "E950"},
    {"NIKON", "NEW MODEL"},    {"CASIO COMPUTER", "QV-R"},
    {"PENTAX", "K-5"},         {"ASAHI OPTICAL", "*ist"},
};

// Little TIFF writer for the wrapper block.
class Block {
public:
    explicit Block(bool bigEndian) : bigEndian_(bigEndian) {}
    void u16(uint32_t v) {
        put(static_cast<uint8_t>(bigEndian_ ? v >> 8 : v));
        put(static_cast<uint8_t>(bigEndian_ ? v : v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            put(static_cast<uint8_t>(v >> (bigEndian_ ? 24 - 8 * i : 8 * i)));
    }
    void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t word) {
        u16(tag);
        u16(type);
        u32(count);
        u32(word);
    }
    void put(uint8_t b) { bytes.push_back(b); }
    void bytesAt(const uint8_t* data, size_t n) { bytes.insert(bytes.end(), data, data + n); }
    void text(const char* t) {
        for (; *t; ++t) put(static_cast<uint8_t>(*t));
        put(0);
        if (bytes.size() % 2) put(0);
    }
    std::vector<uint8_t> bytes;

private:
    bool bigEndian_;
};

uint32_t textCount(const char* t) {
    return static_cast<uint32_t>(std::string(t).size() + 1);
}

// IFD0 with Make, Model and an Exif IFD whose MakerNote holds note.
std::vector<uint8_t> wrapAsMakerNote(const Camera& camera, bool bigEndian, const uint8_t* note,
                                     size_t size) {
    Block b(bigEndian);
    b.put(bigEndian ? 'M' : 'I');
    b.put(bigEndian ? 'M' : 'I');
    b.u16(42);
    b.u32(8);
    const uint32_t textsAt = 8 + 2 + 3 * 12 + 4;
    uint32_t makeBytes = (textCount(camera.maker) + 1) & ~1u;
    uint32_t modelBytes = (textCount(camera.model) + 1) & ~1u;
    uint32_t exifAt = textsAt + makeBytes + modelBytes;
    uint32_t noteAt = exifAt + 2 + 12 + 4;
    b.u16(3);
    b.entry(271, 2, textCount(camera.maker), textsAt);
    b.entry(272, 2, textCount(camera.model), textsAt + makeBytes);
    b.entry(34665, 4, 1, exifAt);
    b.u32(0);
    b.text(camera.maker);
    b.text(camera.model);
    b.u16(1);
    auto count = static_cast<uint32_t>(size);
    if (size <= 4) {
        // A short note lies in the entry itself.
        b.u16(37500);
        b.u16(7);
        b.u32(count);
        uint8_t word[4] = {};
        for (size_t i = 0; i < size; ++i) word[i] = note[i];
        b.bytesAt(word, 4);
    } else {
        b.entry(37500, 7, count, noteAt);
    }
    b.u32(0);
    if (size > 4) b.bytesAt(note, size);
    return b.bytes;
}

void readAndDescribe(const uint8_t* data, size_t size) {
    ByteBuffer buffer;
    buffer.allocate(size);
    for (size_t i = 0; i < size; ++i) buffer.data[i] = data[i];
    CameraInfo info;
    readCameraInfoFromExif(info, buffer);
    for (int mode = 0; mode < 3; ++mode) describeCamera(info, mode);
    char name[51], modeText[501];
    makeDeviceNameText(info, name, sizeof name);
    makeDeviceModeText(info, modeText, sizeof modeText);
    defaultProfileFileName(info, true, 7);
    defaultProfileFileName(info, false, -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > INT_MAX / 2) return 0;
    readAndDescribe(data, size);
    const Camera& camera = kCameras[data[0] % std::size(kCameras)];
    std::vector<uint8_t> wrapped = wrapAsMakerNote(camera, data[0] & 0x80, data + 1, size - 1);
    readAndDescribe(wrapped.data(), wrapped.size());
    return 0;
}
