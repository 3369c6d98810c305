#pragma once

#include "imagefiles/tiff/TiffHandleIO.h"

namespace lumora {

class TiffIO;

// Byte IO on a caller's memory block (not copied, not owned). Every read,
// write and seek stays inside the block: one that would leave it raises
// TiffError (4002 read, 4003 write, 4004 seek) and changes nothing.
class TiffMemoryIO : public TiffHandleIO {
public:
    TiffMemoryIO(TiffIO& owner, void* data, int64_t bufferSize);

    int64_t read(void* buffer, int64_t n) override;
    int64_t write(const void* buffer, int64_t n) override;
    // whence 2 moves to the end of the farthest write (offset not added).
    uint64_t seek(int64_t offset, int whence) override;
    uint64_t size() override;
    uint64_t readableSize() override { return static_cast<uint64_t>(bufferSize_); }
    void close() override {}

    int64_t position() const { return position_; }
    int64_t highWater() const { return highWater_; }

private:
    TiffIO& owner_;
    unsigned char* data_;
    int64_t bufferSize_;
    int64_t highWater_ = 0;
    int64_t position_ = 0;
};

}  // namespace lumora
