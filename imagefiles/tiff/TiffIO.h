#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imagefiles/tiff/TiffHandleIO.h"

namespace lumora {

// IO state of one open TIFF structure: its byte IO, flag word, open mode and
// byte order. Owned by its TiffImageFile.
class TiffIO {
public:
    // Flag word bits.
    static constexpr uint32_t FillOrderMsbToLsb = 0x1;
    static constexpr uint32_t FillOrderLsbToMsb = 0x2;
    static constexpr uint32_t BeenWriting = 0x40;
    static constexpr uint32_t SwapBytes = 0x80;
    static constexpr uint32_t OwnBuffer = 0x200;
    static constexpr uint32_t Tiled = 0x400;
    static constexpr uint32_t Mapped = 0x800;
    static constexpr uint32_t StripChop = 0x8000;

    // Open modes.
    static constexpr uint32_t ModeReadOnly = 0;
    static constexpr uint32_t ModeReadWrite = 2;
    static constexpr uint32_t ModeCreate = 0x100;
    static constexpr uint32_t ModeTruncate = 0x200;

    // A disk file: takes over the open descriptor `handle`.
    TiffIO(int handle, const char* name, uint32_t openMode);
    // A memory block of `size` bytes (not copied, not owned).
    TiffIO(void* block, int64_t size, uint32_t openMode);
    // Releases a byte IO that was not closed, swallowing close errors.
    ~TiffIO();
    TiffIO(const TiffIO&) = delete;
    TiffIO& operator=(const TiffIO&) = delete;

    // Closes and deletes the byte IO (4001 when a disk file cannot be closed).
    void close();
    uint64_t size();

    bool swapped() const { return (flags & SwapBytes) != 0; }
    bool writable() const { return (openMode & (ModeReadWrite | ModeCreate)) != 0; }

    // Byte-order swaps applied only when SwapBytes is set.
    void swapShort(void* p) const;
    void swapLong(void* p) const;
    void swapDouble(void* p) const;
    void swapShortArray(void* p, int64_t n) const;
    void swapLongArray(void* p, int64_t n) const;
    void swapDoubleArray(void* p, int64_t n) const;

    // Checked helpers over handleIO: true when the position was reached or
    // all n bytes were read or written. Memory blocks raise instead.
    bool seekTo(uint64_t offset);
    bool readFully(void* buffer, int64_t n);
    bool writeFully(const void* buffer, int64_t n);
    // True when [offset, offset + length) lies inside the readable data.
    bool holds(uint64_t offset, uint64_t length);

    std::unique_ptr<TiffHandleIO> handleIO;
    uint32_t flags = 0;
    std::string name;
    uint32_t openMode = ModeReadOnly;
    uint8_t bigEndian = 0;
    int handle = -1;  // disk file descriptor; -1 for memory and once closed
    uint32_t nextLinkPosition = 4;
};

// The open mode of a mode string's first letter: "r" 0 ("r+" 2), "a" 0x102,
// "w" 0x302; any other letter raises the open error 4001 naming that letter.
uint32_t parseOpenMode(const char* mode);

// Opens a disk file for TiffImageFile::open; 4001 "Could not open file: "
// when it cannot be opened.
std::unique_ptr<TiffIO> openTiffFile(const char* name, const char* mode);

}  // namespace lumora
