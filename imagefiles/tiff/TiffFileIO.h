#pragma once

#include "imagefiles/tiff/TiffHandleIO.h"

namespace lumora {

class TiffIO;

// Byte IO on the disk file descriptor kept in the owner's handle field.
class TiffFileIO : public TiffHandleIO {
public:
    explicit TiffFileIO(TiffIO& owner);

    int64_t read(void* buffer, int64_t n) override;
    int64_t write(const void* buffer, int64_t n) override;
    uint64_t seek(int64_t offset, int whence) override;
    uint64_t size() override;
    uint64_t readableSize() override { return size(); }
    // Closes the descriptor (4001 "Could not close file: " on failure) and
    // clears the owner's handle; a second close does nothing.
    void close() override;

private:
    TiffIO& owner_;
    int* handle_;
};

}  // namespace lumora
