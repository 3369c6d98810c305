#pragma once

#include <cstdint>

namespace lumora {

// One 12-byte directory entry as stored (numbers already in host order).
struct TiffRawEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t word = 0;          // the value/offset word as a 32-bit number
    uint8_t wordBytes[4] = {};  // the same four bytes in file order
};

// Bounds-checked reading of numbers out of a block of bytes in a chosen byte
// order, for structures inside untrusted data (camera maker notes). Every
// read answers false, touching nothing, when any byte of it lies outside the
// block; offsets and lengths are checked in 64 bits so they cannot wrap.
class TiffByteView {
public:
    TiffByteView() = default;
    TiffByteView(const void* data, uint64_t size, bool bigEndian);

    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    bool bigEndian() const { return bigEndian_; }
    void setBigEndian(bool bigEndian) { bigEndian_ = bigEndian; }

    // True when [offset, offset + length) lies inside the block.
    bool contains(uint64_t offset, uint64_t length) const;
    // A view of part of the block in the same byte order; empty when the part
    // is not inside the block.
    TiffByteView sub(uint64_t offset, uint64_t length) const;
    // True when the block starts at offset with the given bytes.
    bool matches(uint64_t offset, const void* bytes, uint64_t length) const;

    bool readBytes(uint64_t offset, void* out, uint64_t length) const;
    bool readU8(uint64_t offset, uint8_t& out) const;
    bool readU16(uint64_t offset, uint16_t& out) const;
    bool readI16(uint64_t offset, int16_t& out) const;
    bool readU32(uint64_t offset, uint32_t& out) const;
    // A 12-byte directory entry at offset.
    bool readEntry(uint64_t offset, TiffRawEntry& out) const;

private:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    bool bigEndian_ = false;
};

}  // namespace lumora
