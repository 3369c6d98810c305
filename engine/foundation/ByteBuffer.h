#pragma once

#include <cstdint>

namespace lumora {

// An owned block of bytes from the tracked allocator (EXIF bytes of a
// profile). Copies are explicit through assign, so that no two buffers ever
// own one block.
struct ByteBuffer {
    uint8_t* data = nullptr;
    uint64_t size = 0;

    ByteBuffer() = default;
    ~ByteBuffer() { release(); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Deep copy of other (empty when other has no block or no bytes).
    void assign(const ByteBuffer& other);
    // Frees the block; the buffer is empty afterwards.
    void release();
    // Replaces the block by n bytes of undefined content (empty when n is 0).
    void allocate(uint64_t n);
};

}  // namespace lumora
