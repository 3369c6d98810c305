#pragma once

#include <cstdint>

namespace lumora {

// Position returned by TiffHandleIO::seek when the seek failed.
constexpr uint64_t kTiffSeekFailed = UINT64_MAX;

// Byte IO of one TIFF structure: a disk file or a memory block. Positions and
// sizes are 64-bit so that every 32-bit TIFF offset can be addressed and no
// sum of offset and length can wrap.
class TiffHandleIO {
public:
    virtual ~TiffHandleIO() = default;
    // Bytes read (fewer at the end of a file).
    virtual int64_t read(void* buffer, int64_t n) = 0;
    // Bytes written.
    virtual int64_t write(const void* buffer, int64_t n) = 0;
    // whence 0 from the start, 1 from the current position, 2 to the end;
    // answers the new position, or kTiffSeekFailed.
    virtual uint64_t seek(int64_t offset, int whence) = 0;
    // The structure's size: the file size, or for a memory block its size
    // when read-only and the end of the farthest write otherwise.
    virtual uint64_t size() = 0;
    // How many bytes exist to be read; reads of untrusted counts are
    // checked against it before anything is allocated for them.
    virtual uint64_t readableSize() = 0;
    virtual void close() = 0;
};

}  // namespace lumora
