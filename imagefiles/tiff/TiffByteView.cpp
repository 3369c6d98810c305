/*
 * Reads numbers and directory entries, in a chosen byte order, out of memory that the view points
 * into but does not own, so the block must outlive the view and its sub-views. The multi-byte
 * reads copy through readBytes, which needs no alignment, and swap only when the data is
 * big-endian.
 */
#include "imagefiles/tiff/TiffByteView.h"

#include <cstring>

#include "imagefiles/tiff/TiffByteOrder.h"

namespace lumora {

TiffByteView::TiffByteView(const void* data, uint64_t size, bool bigEndian)
    : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0), bigEndian_(bigEndian) {}

bool TiffByteView::contains(uint64_t offset, uint64_t length) const {
    // The offset is tested first so that the subtraction cannot wrap. With size 10, offset 8 and
    // length 3, only 2 bytes remain and the answer is false.
    return offset <= size_ && length <= size_ - offset;
}

TiffByteView TiffByteView::sub(uint64_t offset, uint64_t length) const {
    if (!contains(offset, length)) return TiffByteView(nullptr, 0, bigEndian_);
    return TiffByteView(data_ + offset, length, bigEndian_);
}

bool TiffByteView::matches(uint64_t offset, const void* bytes, uint64_t length) const {
    return contains(offset, length) && std::memcmp(data_ + offset, bytes, length) == 0;
}

bool TiffByteView::readBytes(uint64_t offset, void* out, uint64_t length) const {
    if (!contains(offset, length)) return false;
    // An empty view has a null pointer, which memcpy must not be given even for zero bytes.
    if (length) std::memcpy(out, data_ + offset, length);
    return true;
}

bool TiffByteView::readU8(uint64_t offset, uint8_t& out) const {
    return readBytes(offset, &out, 1);
}

bool TiffByteView::readU16(uint64_t offset, uint16_t& out) const {
    uint16_t v;
    if (!readBytes(offset, &v, 2)) return false;
    if (bigEndian_) swap16(&v);
    out = v;
    return true;
}

bool TiffByteView::readI16(uint64_t offset, int16_t& out) const {
    uint16_t v;
    if (!readU16(offset, v)) return false;
    out = static_cast<int16_t>(v);
    return true;
}

bool TiffByteView::readU32(uint64_t offset, uint32_t& out) const {
    uint32_t v;
    if (!readBytes(offset, &v, 4)) return false;
    if (bigEndian_) swap32(&v);
    out = v;
    return true;
}

bool TiffByteView::readEntry(uint64_t offset, TiffRawEntry& out) const {
    TiffRawEntry entry;
    // This one check covers all 12 bytes, so the results of the reads below need no test.
    if (!contains(offset, 12)) return false;
    readU16(offset, entry.tag);
    readU16(offset + 2, entry.type);
    readU32(offset + 4, entry.count);
    readU32(offset + 8, entry.word);
    readBytes(offset + 8, entry.wordBytes, 4);
    out = entry;
    return true;
}

}  // namespace lumora
