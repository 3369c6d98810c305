// libFuzzer target: arbitrary bytes opened as a TIFF structure in memory,
// every directory and sub-directory walked, typed values and image data read.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "imagefiles/tiff/TiffByteView.h"
#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffImage.h"
#include "imagefiles/tiff/TiffImageFile.h"
#include "imagefiles/tiff/TiffTags.h"

namespace {

using namespace lumora;

constexpr uint32_t kMaxRows = 64;
constexpr uint32_t kMaxBlocks = 16;
constexpr uint32_t kMaxBuffer = 1u << 16;

template <class Call>
void quietly(Call call) {
    try {
        call();
    } catch (const TiffError&) {
    }
}

void readValues(const TiffDirectory& d) {
    quietly([&] { d.getNewSubfileType(); });
    quietly([&] { d.getImageWidth(); });
    quietly([&] { d.getImageLength(); });
    quietly([&] { d.getBitsPerSample(); });
    quietly([&] { d.getCompression(); });
    quietly([&] { d.getPhotometric(); });
    quietly([&] { d.getFillOrder(); });
    quietly([&] { d.getStripOffsets(); });
    quietly([&] { d.getSamplesPerPixel(); });
    quietly([&] { d.getRowsPerStrip(); });
    quietly([&] { d.getStripByteCounts(); });
    quietly([&] { d.getXResolution(); });
    quietly([&] { d.getYResolution(); });
    quietly([&] { d.getPlanarConfiguration(); });
    quietly([&] { d.getResolutionUnit(); });
    quietly([&] { d.getTileWidth(); });
    quietly([&] { d.getTileLength(); });
    quietly([&] { d.getTileOffsets(); });
    quietly([&] { d.getTileByteCounts(); });
    quietly([&] { d.getYCbCrSubsampling(); });
    quietly([&] { d.getReferenceBlackWhite(); });
    quietly([&] { d.getImageDepth(); });
    quietly([&] { d.getTileDepth(); });
    quietly([&] { d.numberOfStrips(); });
    quietly([&] { d.numberOfTiles(); });
    quietly([&] { d.scanlineSize(); });
    quietly([&] { d.tileRowSize(); });
    quietly([&] { d.vStripSize(4294967295u); });
    quietly([&] { d.vTileSize(7); });
    std::ostringstream dump;
    d.dump(dump, false);
}

void readStrips(TiffDirectory& d, TiffImage& image, std::vector<uint8_t>& buffer) {
    int size = static_cast<int>(buffer.size());
    uint32_t rows = 0;
    quietly([&] { rows = std::min(d.getImageLength(), kMaxRows); });
    uint16_t samples = 1;
    quietly([&] { samples = std::min<uint16_t>(d.getSamplesPerPixel(), 4); });
    if (image.blockSize() <= buffer.size())
        for (uint16_t s = 0; s < samples; ++s)
            for (uint32_t row = 0; row < rows; ++row)
                quietly([&] { image.readScanline(buffer.data(), row, s); });
    uint32_t strips = std::min(image.stripCount, kMaxBlocks);
    for (uint32_t i = 0; i < strips; ++i) {
        quietly([&] { image.readEncodedStrip(i, buffer.data(), size); });
        quietly([&] { image.readRawStrip(i, buffer.data(), size); });
    }
    quietly([&] { image.computeStrip(rows, 1); });
}

void readTiles(TiffImage& image, std::vector<uint8_t>& buffer) {
    int size = static_cast<int>(buffer.size());
    uint32_t tiles = std::min(image.stripCount, kMaxBlocks);
    for (uint32_t i = 0; i < tiles; ++i) {
        quietly([&] { image.readEncodedTile(i, buffer.data(), size); });
        quietly([&] { image.readRawTile(i, buffer.data(), size); });
    }
    quietly([&] { image.computeTile(100, 100, 1, 1); });
}

void readImageData(TiffDirectory& d) {
    TiffImage* image = nullptr;
    quietly([&] { image = d.getImage(); });
    if (!image) return;
    std::vector<uint8_t> buffer(std::min(std::max<uint32_t>(image->blockSize(), 1), kMaxBuffer));
    if (image->tiled)
        readTiles(*image, buffer);
    else
        readStrips(d, *image, buffer);
}

void walk(TiffDirectory& d) {
    readValues(d);
    readImageData(d);
    for (auto& [tag, children] : d.subDirectories)
        for (auto& child : children) walk(*child);
}

// The library's copy of a first directory, as the image reader keeps it.
void copyFirst(const TiffImageFile& file) {
    TiffDirectory* first = file.getDirectory(0);
    if (!first) return;
    TiffImageFile holder;
    std::unique_ptr<TiffDirectory> copy(holder.appendDirectory());
    copy->copyTagsFrom(*first);
    copy->removeTag(tagSubIfds);
}

// The bounds-checked view as a maker-note reader walks it.
void walkAsMakerNote(const uint8_t* data, size_t size) {
    TiffByteView view(data, size, size % 2 == 1);
    uint16_t count = 0;
    if (!view.readU16(0, count)) return;
    TiffRawEntry entry;
    for (uint32_t i = 0; i < count && view.readEntry(2 + 12ull * i, entry); ++i) {
        uint16_t value;
        view.readU16(entry.word, value);
        view.sub(entry.word, entry.count).size();
    }
}

void openAndWalk(std::vector<uint8_t>& bytes, const char* mode) {
    TiffImageFile file;
    try {
        file.openMemory(bytes.data(), static_cast<int>(bytes.size()), mode);
        for (TiffDirectory* d : file.directories) walk(*d);
        copyFirst(file);
    } catch (const TiffError&) {
    } catch (const std::bad_alloc&) {
    }
    try {
        file.close();
    } catch (const TiffError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT_MAX) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    openAndWalk(bytes, "r");
    openAndWalk(bytes, "rc");
    walkAsMakerNote(data, size);
    return 0;
}
