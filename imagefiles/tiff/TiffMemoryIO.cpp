/*
 * Serves file-style reads, writes and seeks from a fixed block of memory. All calls share one
 * position, which starts at 0 and stays between 0 and the block size; each transfer is checked
 * against the room left, copied, and then moves the position. Writes also raise a high-water mark,
 * which stands for the end of the file in end-relative seeks and, unless the file is open
 * read-only, in the reported size.
 */
#include "imagefiles/tiff/TiffMemoryIO.h"

#include <cstring>

#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffIO.h"

namespace lumora {

// A null block or a size that is not positive becomes an empty block, so any transfer of one byte
// or more throws.
TiffMemoryIO::TiffMemoryIO(TiffIO& owner, void* data, int64_t bufferSize)
    : owner_(owner),
      data_(static_cast<unsigned char*>(data)),
      bufferSize_(data && bufferSize > 0 ? bufferSize : 0) {}

int64_t TiffMemoryIO::read(void* buffer, int64_t n) {
    // Comparing with the room left avoids adding n to the position, which could overflow. At
    // position 90 of 100, 10 bytes pass and 11 throw.
    if (n < 0 || n > bufferSize_ - position_)
        throwTiffError(tecRead,
                       "TiffMemoryIO::read - can't read beyond image buffer, current offset: %ld, "
                       "size: %ld, buffer size: %ld",
                       static_cast<long>(position_), static_cast<long>(n),
                       static_cast<long>(bufferSize_));
    if (n > 0) std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TiffMemoryIO::write(const void* buffer, int64_t n) {
    if (n < 0 || n > bufferSize_ - position_)
        throwTiffError(tecWrite,
                       "TiffMemoryIO::write - can't write beyond image buffer, current offset: "
                       "%ld, size: %ld, buffer size: %ld",
                       static_cast<long>(position_), static_cast<long>(n),
                       static_cast<long>(bufferSize_));
    if (n > 0) std::memcpy(data_ + position_, buffer, static_cast<size_t>(n));
    position_ += n;
    // Writing again at an earlier place does not lower the mark, so the logical end never shrinks.
    if (position_ > highWater_) highWater_ = position_;
    return n;
}

uint64_t TiffMemoryIO::seek(int64_t offset, int whence) {
    // Offsets come from untrusted files; the sum is formed so that it cannot
    // overflow and the position never leaves the block.
    int64_t target;
    // A relative seek that would leave the block gets target -1, which the range check below
    // rejects. The position is assigned only after that check.
    if (whence == 2)
        target = highWater_;
    else if (whence == 1)
        target =
            offset >= -position_ && offset <= bufferSize_ - position_ ? position_ + offset : -1;
    else
        target = offset;
    // A target equal to the block size is allowed: it is the position after the last byte, where
    // only empty transfers succeed.
    if (target < 0 || target > bufferSize_)
        throwTiffError(tecSeek,
                       "TiffMemoryIO::seek - can't seek beyond image buffer, current offset: %ld, "
                       "seek: %ld, buffer size: %ld",
                       static_cast<long>(position_), static_cast<long>(offset),
                       static_cast<long>(bufferSize_));
    position_ = target;
    return static_cast<uint64_t>(position_);
}

uint64_t TiffMemoryIO::size() {
    return static_cast<uint64_t>(owner_.openMode == TiffIO::ModeReadOnly ? bufferSize_
                                                                         : highWater_);
}

}  // namespace lumora
