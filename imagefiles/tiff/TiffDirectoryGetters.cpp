// Typed tag getters and the strip and tile geometry of a directory.
#include <cinttypes>
#include <string>

#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffTags.h"

namespace lumora {

namespace {

// The largest 32-bit number is TIFF's default for RowsPerStrip and means that the whole image is
// one strip.
constexpr uint32_t kWholeImageRows = 4294967295u;

[[noreturn]] void tagNotFound(int tag) {
    throwTiffError(tecTagNotFound, "Tag %d not found.", tag);
}

// The lookup gives null when the entry holds another type than T, so a wrong type raises the same
// error as an absent tag.
template <class T>
T scalarValue(const TiffTagEntry* entry, int tag) {
    const T* value = tiffEntryValue<T>(entry);
    if (!value) tagNotFound(tag);
    return *value;
}

// Returns a copy, so the result stays valid when the entry is later replaced. A single value
// stored as a plain number does not count as a list here.
template <class T>
std::vector<T> listValue(const TiffTagEntry* entry, int tag) {
    const std::vector<T>* value = tiffEntryValue<std::vector<T>>(entry);
    if (!value) tagNotFound(tag);
    return *value;
}

// Offset and byte-count lists: one value or a list of LONG values; SHORT
// values (which the reader widens only for some of these tags) are widened
// here as well.
std::vector<uint32_t> offsetList(const TiffTagEntry* entry, int tag) {
    std::vector<uint32_t> values;
    if (entry && tiffLongValues(*entry, values)) return values;
    // The braces make a list holding this one value, not a list of that length.
    if (auto* single = tiffEntryValue<unsigned short>(entry)) return {*single};
    if (auto* list = tiffEntryValue<std::vector<unsigned short>>(entry))
        return std::vector<uint32_t>(list->begin(), list->end());
    tagNotFound(tag);
}

// Adding the remainder test instead of b - 1 to a avoids wrapping for large a: 10 by 4 gives 2 + 1
// = 3. The divisor must not be zero, which the callers rule out.
uint32_t ceilDiv(uint32_t a, uint32_t b) {
    return a / b + (a % b != 0);
}

// Byte sizes are handed to codecs as signed 32-bit counts: a size that
// would not fit is refused instead of wrapping.
uint32_t checkedSize(uint64_t bytes, const char* what) {
    // The largest size let through is 2147483647 bytes, so the narrowing below loses nothing.
    if (bytes > static_cast<uint64_t>(INT32_MAX))
        throwTiffError(tecRequest, "%s of %" PRIu64 " bytes is too large", what, bytes);
    return static_cast<uint32_t>(bytes);
}

}  // namespace

// Raises instead of returning null, so the getters can use the result directly. The default is
// asked for only where a getter can do without the tag in the file.
const TiffTagEntry* TiffDirectory::requireTag(int tag, bool withDefault) const {
    const TiffTagEntry* entry = withDefault ? getTagOrDefault(tag) : getTag(tag);
    if (!entry) tagNotFound(tag);
    return entry;
}

uint32_t TiffDirectory::getNewSubfileType() const {
    return scalarValue<unsigned int>(requireTag(tagNewSubfileType, false), tagNewSubfileType);
}

uint32_t TiffDirectory::getImageWidth() const {
    return scalarValue<unsigned int>(requireTag(tagImageWidth, false), tagImageWidth);
}

uint32_t TiffDirectory::getImageLength() const {
    return scalarValue<unsigned int>(requireTag(tagImageLength, false), tagImageLength);
}

std::vector<uint16_t> TiffDirectory::getBitsPerSample() const {
    const TiffTagEntry* entry = requireTag(tagBitsPerSample, false);
    // One sample is stored as a plain number and several as a list; callers get a list either way.
    if (auto* single = tiffEntryValue<unsigned short>(entry)) return {*single};
    return listValue<unsigned short>(entry, tagBitsPerSample);
}

uint16_t TiffDirectory::getCompression() const {
    return scalarValue<unsigned short>(requireTag(tagCompression, true), tagCompression);
}

uint16_t TiffDirectory::getPhotometric() const {
    return scalarValue<unsigned short>(requireTag(tagPhotometric, false), tagPhotometric);
}

uint16_t TiffDirectory::getFillOrder() const {
    return scalarValue<unsigned short>(requireTag(tagFillOrder, true), tagFillOrder);
}

std::vector<uint32_t> TiffDirectory::getStripOffsets() const {
    return offsetList(requireTag(tagStripOffsets, false), tagStripOffsets);
}

uint16_t TiffDirectory::getSamplesPerPixel() const {
    return scalarValue<unsigned short>(requireTag(tagSamplesPerPixel, true), tagSamplesPerPixel);
}

// A file without this tag gets the default, the whole-image value that numberOfStrips and
// vStripSize treat specially.
uint32_t TiffDirectory::getRowsPerStrip() const {
    return scalarValue<unsigned int>(requireTag(tagRowsPerStrip, true), tagRowsPerStrip);
}

std::vector<uint32_t> TiffDirectory::getStripByteCounts() const {
    return offsetList(requireTag(tagStripByteCounts, false), tagStripByteCounts);
}

float TiffDirectory::getXResolution() const {
    return scalarValue<float>(requireTag(tagXResolution, false), tagXResolution);
}

float TiffDirectory::getYResolution() const {
    return scalarValue<float>(requireTag(tagYResolution, false), tagYResolution);
}

uint16_t TiffDirectory::getPlanarConfiguration() const {
    const TiffTagEntry* entry = requireTag(tagPlanarConfiguration, true);
    // The entry may hold its value as an unsigned short or as an int, so both are tried before the
    // tag is reported as not found.
    if (auto* value = tiffEntryValue<unsigned short>(entry)) return *value;
    return static_cast<uint16_t>(scalarValue<int>(entry, tagPlanarConfiguration));
}

uint16_t TiffDirectory::getResolutionUnit() const {
    return scalarValue<unsigned short>(requireTag(tagResolutionUnit, false), tagResolutionUnit);
}

uint32_t TiffDirectory::getTileWidth() const {
    return scalarValue<unsigned int>(requireTag(tagTileWidth, false), tagTileWidth);
}

uint32_t TiffDirectory::getTileLength() const {
    return scalarValue<unsigned int>(requireTag(tagTileLength, false), tagTileLength);
}

std::vector<uint32_t> TiffDirectory::getTileOffsets() const {
    return offsetList(requireTag(tagTileOffsets, false), tagTileOffsets);
}

std::vector<uint32_t> TiffDirectory::getTileByteCounts() const {
    return offsetList(requireTag(tagTileByteCounts, false), tagTileByteCounts);
}

std::vector<uint16_t> TiffDirectory::getYCbCrSubsampling() const {
    return listValue<unsigned short>(requireTag(tagYCbCrSubsampling, false), tagYCbCrSubsampling);
}

std::vector<float> TiffDirectory::getReferenceBlackWhite() const {
    return listValue<float>(requireTag(tagReferenceBlackWhite, false), tagReferenceBlackWhite);
}

uint32_t TiffDirectory::getImageDepth() const {
    return scalarValue<unsigned int>(requireTag(tagImageDepth, true), tagImageDepth);
}

uint32_t TiffDirectory::getTileDepth() const {
    return scalarValue<unsigned int>(requireTag(tagTileDepth, true), tagTileDepth);
}

// Looks into the stored entry in place, which matters when a caller walks a long list one index at
// a time. A single value answers for index 0 only.
uint32_t TiffDirectory::getListValueAt(int tag, uint32_t index) const {
    const TiffTagEntry* entry = requireTag(tag, false);
    if (auto* single = tiffEntryValue<unsigned int>(entry)) {
        if (index == 0) return *single;
    } else if (auto* list = tiffEntryValue<std::vector<unsigned int>>(entry)) {
        if (index < list->size()) return (*list)[index];
    } else if (auto* shortSingle = tiffEntryValue<unsigned short>(entry)) {
        if (index == 0) return *shortSingle;
    } else if (auto* shortList = tiffEntryValue<std::vector<unsigned short>>(entry)) {
        if (index < shortList->size()) return (*shortList)[index];
    } else {
        tagNotFound(tag);
    }
    // Reached when the type was right but the index was not, which keeps this error apart from an
    // absent tag.
    throwTiffError(tecRequest, "Tag %d: index %u lies beyond its %u values", tag, index,
                   entry->count);
}

// An image of 100 rows with 30 per strip has 4 strips, the last one with 10 rows. Zero rows per
// strip gives 0 strips instead of a division by zero.
uint32_t TiffDirectory::numberOfStrips() const {
    if (tiled()) throw TiffError(tecRequest, "No number of strips for tile image");
    uint32_t rowsPerStrip = getRowsPerStrip();
    uint32_t length = getImageLength();
    uint32_t strips;
    if (rowsPerStrip == kWholeImageRows)
        strips = length != 0 ? 1 : 0;
    else if (rowsPerStrip == 0)
        strips = 0;
    else
        strips = ceilDiv(length, rowsPerStrip);
    // Planar configuration 2 stores each sample in strips of its own, so 4 strips with 3 samples
    // become 12.
    if (getPlanarConfiguration() == 2) strips *= getSamplesPerPixel();
    return strips;
}

uint32_t TiffDirectory::numberOfTiles() const {
    if (!tiled()) throw TiffError(tecRequest, "No number of tiles for strip image");
    uint32_t tileWidth = getTileWidth(), tileLength = getTileLength(), tileDepth = getTileDepth();
    // A zero side would divide by zero below, so such a layout counts as having no tiles.
    if (tileWidth == 0 || tileLength == 0 || tileDepth == 0) return 0;
    // Partly filled tiles at the edges count in full: 1000 by 600 pixels in 256 by 256 tiles of
    // depth 1 make 1 * 3 * 4 = 12.
    uint32_t tiles = ceilDiv(getImageDepth(), tileDepth) * ceilDiv(getImageLength(), tileLength) *
                     ceilDiv(getImageWidth(), tileWidth);
    if (getPlanarConfiguration() == 2) tiles *= getSamplesPerPixel();
    return tiles;
}

namespace {

// Answers in 64 bits so that the products with width and sample count cannot wrap, even when all
// three are at their largest. Only the first sample's depth enters the sizes.
uint64_t firstBitsPerSample(const TiffDirectory& directory) {
    std::vector<uint16_t> bits = directory.getBitsPerSample();
    if (bits.empty()) tagNotFound(tagBitsPerSample);
    return bits[0];
}

}  // namespace

uint32_t TiffDirectory::scanlineSize() const {
    if (tiled()) throw TiffError(tecRequest, "No scanline size for tile image");
    uint64_t bits = firstBitsPerSample(*this) * getImageWidth();
    // With configuration 1 the samples of a pixel lie together and a row holds them all; otherwise
    // a row holds a single sample.
    if (getPlanarConfiguration() == 1) bits *= getSamplesPerPixel();
    // Rows are padded to whole bytes: 101 pixels of 1 bit take 13 bytes.
    return checkedSize((bits + 7) / 8, "Scanline size");
}

uint32_t TiffDirectory::tileRowSize() const {
    if (!tiled()) throw TiffError(tecRequest, "No tile row size for strip image");
    uint64_t tileLength = getTileLength(), tileWidth = getTileWidth();
    // An empty tile has rows of size 0, and BitsPerSample is then not needed at all.
    if (tileLength == 0 || tileWidth == 0) return 0;
    uint64_t bits = tileWidth * firstBitsPerSample(*this);
    if (getPlanarConfiguration() == 1) bits *= getSamplesPerPixel();
    return checkedSize((bits + 7) / 8, "Tile row size");
}

uint32_t TiffDirectory::vStripSize(uint32_t rows) const {
    if (tiled()) throw TiffError(tecRequest, "No vStripsize for tile image");
    // The whole-image value is no real row count, so the image length takes its place before
    // multiplying.
    if (rows == kWholeImageRows) rows = getImageLength();
    // The scanline size is at most 2147483647, so the product fits in 64 bits and checkedSize sees
    // the true size.
    return checkedSize(uint64_t{rows} * scanlineSize(), "Strip size");
}

uint32_t TiffDirectory::vTileSize(uint32_t rows) const {
    if (!tiled()) throw TiffError(tecRequest, "vTileSize for strip image");
    // rows * rowBytes stays below 2^63; the depth factor is checked first.
    uint64_t bytes = uint64_t{rows} * tileRowSize();
    uint64_t depth = getTileDepth();
    // Dividing the limit avoids a product that could wrap. For 1000000 bytes per layer the
    // quotient is 2147, so a depth of 2148 is refused. The zero test protects the division.
    if (bytes != 0 && depth > static_cast<uint64_t>(INT32_MAX) / bytes)
        throwTiffError(tecRequest,
                       "Tile size of %" PRIu64 " rows of %u bytes in %" PRIu64
                       " layers is too large",
                       uint64_t{rows}, tileRowSize(), depth);
    // After the test above the product is within the limit, so checkedSize only narrows it here.
    return checkedSize(bytes * depth, "Tile size");
}

}  // namespace lumora
