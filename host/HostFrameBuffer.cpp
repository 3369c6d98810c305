/*
 * Sizes the host's pixel store and reads or writes single samples in it, finding each through the
 * component positions.
 */
#include "host/HostFrameBuffer.h"

#include <cstring>

namespace lumora {

void HostFrameBuffer::allocate(int32_t newWidth, int32_t newHeight, int32_t newComponentType) {
    width = newWidth;
    height = newHeight;
    componentType = newComponentType;
    bytes.assign(size_t(lineBytes() * height), 0);
}

void HostFrameBuffer::reshape(int32_t newWidth, int32_t newHeight, int32_t newComponentType) {
    width = newWidth;
    height = newHeight;
    componentType = newComponentType;
    const size_t size = size_t(lineBytes() * height);
    // Only the byte count decides: 4x2 pixels at 8 bits and 2x2 at 16 bits both take 32 bytes, so
    // the old bytes stay and are read in the new layout.
    if (bytes.size() != size) bytes.assign(size, 0);
}

int64_t HostFrameBuffer::bytesPerComponent() const {
    return componentType == kAVXComponentType_UCHAR ? 1 : 2;
}

int32_t HostFrameBuffer::sample(int32_t x, int32_t y, int c) const {
    // With positions {0, 1, 2, 3}, green of pixel 2 is component 9 of its line: byte 9 at 8 bits,
    // byte 18 at 2.14.
    const int64_t index = int64_t(x) * 4 + positions[c];
    if (bytesPerComponent() == 1) return line(y)[index];
    int16_t value = 0;
    std::memcpy(&value, line(y) + 2 * index, sizeof value);
    return value;
}

// The value is narrowed without clamping: 300 becomes 44 in an 8-bit frame.
void HostFrameBuffer::setSample(int32_t x, int32_t y, int c, int32_t value) {
    const int64_t index = int64_t(x) * 4 + positions[c];
    if (bytesPerComponent() == 1) {
        line(y)[index] = uint8_t(value);
        return;
    }
    const int16_t stored = int16_t(value);
    std::memcpy(line(y) + 2 * index, &stored, sizeof stored);
}

bool HostFrameBuffer::sameLayout(const HostFrameBuffer& other) const {
    return width == other.width && height == other.height && componentType == other.componentType &&
           fieldType == other.fieldType &&
           std::memcmp(positions, other.positions, sizeof positions) == 0;
}

}  // namespace lumora
