#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles/tiff/TiffIO.h"

namespace lumora {

class TiffDirectory;
class TiffTagEntry;

// One step of a directory path (write side): the first step names a main
// directory by index; each further step the index-th sub-directory under tag.
struct DirPathStep {
    uint32_t tag;
    uint16_t index;
};
using DirPath = std::vector<DirPathStep>;

// One TIFF structure in a disk file or a memory block: header, byte order and
// the chain of main directories. Every failure is a TiffError.
class TiffImageFile {
public:
    // Longest chain of main directories read (the main index is 16 bits).
    static constexpr uint32_t kMaxMainDirectories = 65535;

    TiffImageFile();
    // Releases the byte IO and, when the file is still open, its directories
    // (without writing). Directories made with appendDirectory on a file that
    // was never opened belong to the caller once the file is gone.
    virtual ~TiffImageFile();
    TiffImageFile(const TiffImageFile&) = delete;
    TiffImageFile& operator=(const TiffImageFile&) = delete;

    void open(const char* fileName, const char* mode);
    // Takes over an open file descriptor; `name` is used in messages only.
    void openHandle(int file, const char* name, const char* mode);
    // A memory block of size bytes, neither copied nor owned; it must stay
    // valid until close.
    void openMemory(void* buffer, int size, const char* mode);

    // The main directory at that chain position, or null.
    TiffDirectory* getDirectory(uint16_t index) const;
    // A new empty main directory appended to the chain.
    TiffDirectory* appendDirectory();
    // Writes the directories (write modes), releases directories and IO;
    // sizeOut receives the structure's size. A second close does nothing.
    void close(int* sizeOut = nullptr);

    // Write side.
    void setGenericTag(const DirPath& path);
    void setTagAt(const TiffTagEntry& entry, const DirPath& path);
    TiffDirectory* findDirectory(const DirPath& path) const;
    TiffTagEntry* getTagAt(int tag, const DirPath& path) const;
    bool removeTagAt(int tag, const DirPath& path);

    uint16_t byteOrder = 0;
    uint16_t magic = 0;
    uint32_t firstIfdOffset = 0;
    std::unique_ptr<TiffIO> io;
    std::vector<TiffDirectory*> directories;
    std::string fileName;
    // Offsets read since the current main directory began (sub-IFD loops).
    std::vector<uint32_t> visitedIfdOffsets;
    // Sub-directories read since the current main directory began.
    uint32_t subDirectoriesRead = 0;
    // Bytes that directory tables and values may still take while reading
    // this structure: bounded by the data size so that overlapping entries
    // cannot multiply memory use, and by kMaxDirectoryBytes so that a long
    // file cannot make them take more than any real file's directories.
    uint64_t readBudget = 0;
    static constexpr uint64_t kMaxDirectoryBytes = uint64_t{64} << 20;

private:
    void openWith(std::unique_ptr<TiffIO> newIo, const char* mode);
    void applyModeLetters(const char* mode);
    void readHeader();
    void writeNewHeader();
    void applyByteOrder();
    void readDirectoryChain();
    void releaseDirectories();
    // Releases an open structure without writing it.
    void discard();
};

}  // namespace lumora
