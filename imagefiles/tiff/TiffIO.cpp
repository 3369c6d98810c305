/*
 * Puts a disk file or a memory block behind one byte IO object, handleIO, and adds checked seeks,
 * reads and writes that answer true or false. The swap helpers change data only while SwapBytes is
 * set, so that flag must be settled before multi-byte values pass through them. Opening a disk
 * file goes from mode string to open mode to POSIX flags, and the resulting descriptor is handed
 * to a TiffIO.
 */
#include "imagefiles/tiff/TiffIO.h"

#include <fcntl.h>
#include <unistd.h>

#include "imagefiles/tiff/TiffByteOrder.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffFileIO.h"
#include "imagefiles/tiff/TiffMemoryIO.h"

namespace lumora {

// handleIO is the first member declared, so the byte IO is built before name, openMode and handle
// are initialised; its constructor may keep the reference but must not read them.
TiffIO::TiffIO(int handle, const char* name, uint32_t openMode)
    : handleIO(std::make_unique<TiffFileIO>(*this)),
      name(name ? name : ""),
      openMode(openMode),
      handle(handle) {}

TiffIO::TiffIO(void* block, int64_t size, uint32_t openMode)
    : handleIO(std::make_unique<TiffMemoryIO>(*this, block, size)), openMode(openMode) {}

TiffIO::~TiffIO() {
    try {
        close();
    } catch (const TiffError&) {
        // A destructor cannot report it; the descriptor is released anyway.
    }
}

void TiffIO::close() {
    if (!handleIO) return;
    // Moving the pointer out first leaves handleIO null even when close throws, so a later call,
    // such as the destructor's, returns at once.
    std::unique_ptr<TiffHandleIO> closing = std::move(handleIO);
    closing->close();
}

uint64_t TiffIO::size() {
    return handleIO ? handleIO->size() : 0;
}

void TiffIO::swapShort(void* p) const {
    if (swapped()) swap16(p);
}

void TiffIO::swapLong(void* p) const {
    if (swapped()) swap32(p);
}

void TiffIO::swapDouble(void* p) const {
    if (swapped()) swap64(p);
}

void TiffIO::swapShortArray(void* p, int64_t n) const {
    if (swapped()) swapArray16(p, n);
}

void TiffIO::swapLongArray(void* p, int64_t n) const {
    if (swapped()) swapArray32(p, n);
}

void TiffIO::swapDoubleArray(void* p, int64_t n) const {
    if (swapped()) swapArray64(p, n);
}

bool TiffIO::seekTo(uint64_t offset) {
    if (!handleIO || offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return handleIO->seek(static_cast<int64_t>(offset), 0) == offset;
}

bool TiffIO::readFully(void* buffer, int64_t n) {
    return handleIO && handleIO->read(buffer, n) == n;
}

bool TiffIO::writeFully(const void* buffer, int64_t n) {
    return handleIO && handleIO->write(buffer, n) == n;
}

bool TiffIO::holds(uint64_t offset, uint64_t length) {
    if (!handleIO) return false;
    uint64_t available = handleIO->readableSize();
    // The subtraction cannot wrap after the first test, while offset + length could. With 100
    // bytes available, offset 90 and length 20 fail because 20 > 10; length 0 tests the offset
    // alone.
    return offset <= available && length <= available - offset;
}

uint32_t parseOpenMode(const char* mode) {
    char letter = mode ? mode[0] : '\0';
    switch (letter) {
        case 'r':
            // Reading mode[1] is within bounds because mode[0] is 'r'; for "r" alone it is the
            // terminator.
            return mode[1] == '+' ? TiffIO::ModeReadWrite : TiffIO::ModeReadOnly;
        case 'a':
            return TiffIO::ModeReadWrite | TiffIO::ModeCreate;
        case 'w':
            return TiffIO::ModeReadWrite | TiffIO::ModeCreate | TiffIO::ModeTruncate;
        default:
            throw TiffError(tecOpen, std::string("Invalid file open mode: ") + letter);
    }
}

namespace {

// POSIX open flags for an open mode; -1 for a mode without a meaning.
int openFlagsFor(uint32_t openMode) {
    switch (openMode) {
        case TiffIO::ModeReadOnly:
            return O_RDONLY;
        case TiffIO::ModeReadWrite:
            return O_RDWR | O_CREAT;
        case TiffIO::ModeReadWrite | TiffIO::ModeCreate:
            return O_RDWR | O_CREAT | O_EXCL;
        case TiffIO::ModeReadWrite | TiffIO::ModeTruncate:
        case TiffIO::ModeReadWrite | TiffIO::ModeCreate | TiffIO::ModeTruncate:
            return O_RDWR | O_CREAT | O_TRUNC;
        default:
            return -1;
    }
}

}  // namespace

std::unique_ptr<TiffIO> openTiffFile(const char* name, const char* mode) {
    uint32_t openMode = parseOpenMode(mode);
    int flags = openFlagsFor(openMode);
    if (flags < 0) return nullptr;
    int handle = name ? ::open(name, flags | O_CLOEXEC, 0644) : -1;
    if (handle < 0)
        throw TiffError(tecOpen, std::string("Could not open file: ") + (name ? name : ""));
    try {
        return std::make_unique<TiffIO>(handle, name, openMode);
    } catch (...) {
        ::close(handle);
        // A constructor that throws never runs ~TiffIO, so the descriptor has to be closed here.
        throw;
    }
}

}  // namespace lumora
