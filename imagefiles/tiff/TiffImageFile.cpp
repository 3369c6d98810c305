/*
 * Opens a TIFF structure from a file name, a descriptor or a memory block, and keeps its main
 * directories until close. The open methods first discard what was open, without writing it, then
 * meet in openWith, which applies the mode letters, reads or creates the header, settles the byte
 * order and walks the directory chain. In write modes close flushes image data and writes the
 * directories before it releases them and the IO. The directory vector holds owning raw pointers,
 * and the directories point at the IO, so they are deleted before it. The path methods find or
 * create directories by main index and sub-directory steps.
 */
#include "imagefiles/tiff/TiffImageFile.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffImage.h"
#include "imagefiles/tiff/TiffTagEntry.h"

namespace lumora {

namespace {

// Both bytes of each mark are equal, so the mark reads the same on any host before the byte order
// is known.
constexpr uint16_t kLittleEndianMark = 0x4949;  // "II"
constexpr uint16_t kBigEndianMark = 0x4D4D;     // "MM"
constexpr uint16_t kTiffMagic = 42;
constexpr size_t kMaxModeLength = 23;
// Slack on top of twice the data size for the directory read budget.
constexpr uint64_t kReadBudgetSlack = 65536;

}  // namespace

TiffImageFile::TiffImageFile() = default;

TiffImageFile::~TiffImageFile() {
    discard();
}

void TiffImageFile::discard() {
    if (!io) return;
    releaseDirectories();
    io.reset();
}

void TiffImageFile::open(const char* name, const char* mode) {
    discard();
    // Since the old structure is already discarded, a failure here leaves the object closed;
    // fileName changes only once the file is open.
    std::unique_ptr<TiffIO> newIo = openTiffFile(name, mode);
    std::string shownName = name ? name : "";
    if (!newIo)
        throw TiffError(tecOpen, "Problem opening file, " + shownName +
                                     ", TiffIO instance returned as NULL; possible memory "
                                     "allocation failure");
    fileName = shownName;
    openWith(std::move(newIo), mode);
}

void TiffImageFile::openHandle(int file, const char* name, const char* mode) {
    discard();
    // A bad mode raises before a TiffIO exists, so the descriptor has not been taken over at that
    // point.
    uint32_t openMode = parseOpenMode(mode);
    fileName.clear();
    openWith(std::make_unique<TiffIO>(file, name, openMode), mode);
}

void TiffImageFile::openMemory(void* buffer, int size, const char* mode) {
    discard();
    // Memory is never mapped: the letter "M" is read as "m".
    char ownMode[kMaxModeLength + 1] = {};
    // The array is zero-filled and one longer than the copy limit, so the text stays terminated;
    // letters past the 23rd are dropped.
    std::strncpy(ownMode, mode ? mode : "", kMaxModeLength);
    for (char& letter : ownMode)
        if (letter == 'M') letter = 'm';
    uint32_t openMode = parseOpenMode(ownMode);
    fileName.clear();
    openWith(std::make_unique<TiffIO>(buffer, static_cast<int64_t>(size), openMode), ownMode);
}

void TiffImageFile::openWith(std::unique_ptr<TiffIO> newIo, const char* mode) {
    io = std::move(newIo);
    io->flags = TiffIO::FillOrderMsbToLsb;
    if (io->openMode == TiffIO::ModeReadOnly) io->flags |= TiffIO::StripChop;
    // Letters come after the default flags because they may override them, for example "c" clears
    // the StripChop that read-only mode just set.
    applyModeLetters(mode);
    if (io->writable()) {
        bool haveHeader = false;
        if (!(io->openMode & TiffIO::ModeTruncate)) {
            try {
                readHeader();
                haveHeader = true;
            } catch (const TiffError&) {
                // No readable header: a new structure is started.
            }
        }
        if (!haveHeader) {
            // A fresh structure has no directories, so the swapping and chain reading below do not
            // apply to it.
            writeNewHeader();
            return;
        }
    } else {
        readHeader();
    }
    // The swaps below depend on the flag this sets. On a little-endian host the magic bytes 00 2A
    // of an "MM" file are read as 0x2A00 and become 42 only after swapping.
    applyByteOrder();
    io->swapShort(&magic);
    io->swapLong(&firstIfdOffset);
    if (magic != kTiffMagic) throw TiffError(tecHeader, "Not a TIFF file: " + fileName);
    io->flags |= TiffIO::OwnBuffer;
    // A structure of 1,000,000 readable bytes gets 2,065,536 bytes of budget; above 33,521,664
    // bytes the 64 MiB cap takes over. The budget is set once per open and shared by the whole
    // chain.
    readBudget = std::min(2 * io->handleIO->readableSize() + kReadBudgetSlack, kMaxDirectoryBytes);
    readDirectoryChain();
}

// Scans the whole mode string, including its first letter, and ignores letters without a case. Of
// two opposing letters the later one wins: "rLB" ends with FillOrderMsbToLsb.
void TiffImageFile::applyModeLetters(const char* mode) {
    bool readOnly = io->openMode == TiffIO::ModeReadOnly;
    for (const char* letter = mode; letter && *letter; ++letter) {
        switch (*letter) {
            case 'B':
            case 'H':
                io->flags = (io->flags | TiffIO::FillOrderMsbToLsb) & ~TiffIO::FillOrderLsbToMsb;
                break;
            case 'L':
                io->flags = (io->flags | TiffIO::FillOrderLsbToMsb) & ~TiffIO::FillOrderMsbToLsb;
                break;
            case 'M':
                io->flags |= TiffIO::Mapped;
                break;
            case 'm':
                io->flags &= ~TiffIO::Mapped;
                break;
            case 'C':
                if (readOnly) io->flags |= TiffIO::StripChop;
                break;
            case 'c':
                if (readOnly) io->flags &= ~TiffIO::StripChop;
                break;
            case 'b':
                // Only the create modes accept this letter, and it lasts only if a new header is
                // written: applyByteOrder resets the flag from the header that was read.
                if (io->openMode & TiffIO::ModeCreate) io->flags |= TiffIO::SwapBytes;
                break;
            default:
                break;
        }
    }
}

// Stores the fields as they lie in the file; openWith swaps magic and firstIfdOffset afterwards. A
// failure may leave some fields changed, which is harmless in write modes because writeNewHeader
// sets all of them.
void TiffImageFile::readHeader() {
    io->seekTo(0);
    TiffHandleIO& bytes = *io->handleIO;
    if (bytes.read(&byteOrder, 2) != 2 || bytes.read(&magic, 2) != 2 ||
        bytes.read(&firstIfdOffset, 4) != 4)
        throw TiffError(tecHeader, "Could not read TIFF header from file: " + fileName);
}

void TiffImageFile::writeNewHeader() {
    byteOrder = io->swapped() ? kBigEndianMark : kLittleEndianMark;
    magic = kTiffMagic;
    firstIfdOffset = 0;
    applyByteOrder();
    unsigned char header[8];
    // The member keeps the host's value 42; only this copy is swapped for the file.
    uint16_t fileMagic = magic;
    io->swapShort(&fileMagic);
    std::memcpy(header, &byteOrder, 2);
    std::memcpy(header + 2, &fileMagic, 2);
    // A zero first offset marks an empty chain, the same value that ends the loop in
    // readDirectoryChain.
    std::memset(header + 4, 0, 4);
    // A header read that failed half-way may have moved the position.
    if (!io->seekTo(0) || !io->writeFully(header, 8))
        throw TiffError(tecHeader, "Could not write TIFF header to file: " + fileName);
}

void TiffImageFile::applyByteOrder() {
    if (byteOrder == kBigEndianMark) {
        io->bigEndian = 1;
        io->flags |= TiffIO::SwapBytes;
    } else if (byteOrder == kLittleEndianMark) {
        // The header decides; a "b" letter must not swap an "II" structure.
        io->bigEndian = 0;
        io->flags &= ~TiffIO::SwapBytes;
    } else {
        throw TiffError(tecHeader, "Tiff magic number not found: " + fileName);
    }
}

void TiffImageFile::readDirectoryChain() {
    std::set<uint32_t> chainOffsets;
    uint32_t offset = firstIfdOffset;
    try {
        while (offset != 0 && directories.size() < kMaxMainDirectories) {
            // A next link back into the chain would repeat it for ever.
            if (!chainOffsets.insert(offset).second) break;
            uint16_t entryCount = 0;
            uint32_t next = 0;
            if (!io->seekTo(offset) || !io->readFully(&entryCount, 2)) break;
            io->swapShort(&entryCount);
            // The next link follows the 2-byte count and the 12-byte entries: at offset 8 with 3
            // entries it lies at 8 + 2 + 36 = 46. The 64-bit sum keeps a large offset from
            // wrapping.
            if (!io->seekTo(uint64_t{offset} + 2 + 12ull * entryCount) || !io->readFully(&next, 4))
                break;
            io->swapLong(&next);
            auto directory = std::make_unique<TiffDirectory>(
                io.get(), offset, 0, static_cast<uint16_t>(directories.size()));
            // The directory joins the list before it is read, so one whose read throws stays there
            // with whatever it had taken in.
            directories.push_back(directory.release());
            // The loop guard and the sub-directory count start afresh for each main directory, but
            // readBudget does not.
            visitedIfdOffsets.clear();
            subDirectoriesRead = 0;
            directories.back()->read(*this);
            offset = next;
        }
    } catch (...) {
        // A failing directory ends the chain; what was read so far stays.
    }
}

TiffDirectory* TiffImageFile::getDirectory(uint16_t index) const {
    return index < directories.size() ? directories[index] : nullptr;
}

TiffDirectory* TiffImageFile::appendDirectory() {
    auto directory =
        std::make_unique<TiffDirectory>(io.get(), 0, 0, static_cast<uint16_t>(directories.size()));
    // Releasing only after push_back means the directory is freed if the vector cannot grow.
    directories.push_back(directory.get());
    return directory.release();
}

void TiffImageFile::close(int* sizeOut) {
    try {
        if (io && io->writable()) {
            // Every directory's pending image data is flushed before the first directory is
            // written.
            for (TiffDirectory* directory : directories) directory->flushImageTree();
            for (TiffDirectory* directory : directories) directory->writeTree();
        }
    } catch (...) {
        // A failed write still ends with everything released and the file closed; the first error
        // is the one passed on, since ~TiffIO swallows its own.
        releaseDirectories();
        io.reset();
        throw;
    }
    releaseDirectories();
    if (!io) return;
    // The size must be taken before closing, as TiffIO::size returns 0 afterwards. Without an open
    // IO sizeOut is left untouched.
    if (sizeOut) *sizeOut = static_cast<int>(io->size());
    std::unique_ptr<TiffIO> closing = std::move(io);
    closing->close();
}

void TiffImageFile::releaseDirectories() {
    for (TiffDirectory* directory : directories) delete directory;
    directories.clear();
    visitedIfdOffsets.clear();
}

// Makes sure the directory at path exists, creating missing steps, and sets no tag itself. An
// index may name an existing directory or the next free one: with 2 main directories, 1 is reused,
// 2 is appended and 3 raises. Directories created before a later step raises remain.
void TiffImageFile::setGenericTag(const DirPath& path) {
    if (path.empty()) throw TiffError(tecRequest, "empty DirPath");
    size_t mainCount = directories.size();
    uint16_t mainIndex = path[0].index;
    if (mainIndex > mainCount)
        throwTiffError(tecRequest,
                       "TiffImageFile::setGenericTag - the next main directory to create should "
                       "be %d instead of %d",
                       static_cast<int>(mainCount), mainIndex);
    TiffDirectory* current = mainIndex == mainCount ? appendDirectory() : directories[mainIndex];
    for (size_t step = 1; step < path.size(); ++step) {
        std::vector<TiffDirectory*> children;
        current->getSubDirectories(static_cast<int>(path[step].tag), children);
        size_t childCount = children.size();
        uint16_t childIndex = path[step].index;
        if (childIndex > childCount)
            throwTiffError(tecRequest,
                           "TiffImageFile::setGenericTag - the index of the next sub IFD(%d) to "
                           "create should be %d instead of %d",
                           static_cast<int>(path[step].tag), static_cast<int>(childCount),
                           childIndex);
        current = childIndex == childCount
                      ? current->createSubDirectory(static_cast<int>(path[step].tag))
                      : children[childIndex];
    }
}

// Looks a path up without calling any creating method; the walk stops with null at the first step
// that is missing. The tag of the first step is ignored.
TiffDirectory* TiffImageFile::findDirectory(const DirPath& path) const {
    if (path.empty()) return nullptr;
    TiffDirectory* current = getDirectory(path[0].index);
    for (size_t step = 1; current && step < path.size(); ++step)
        current = current->getSubDirectory(static_cast<int>(path[step].tag), path[step].index);
    return current;
}

void TiffImageFile::setTagAt(const TiffTagEntry& entry, const DirPath& path) {
    if (!findDirectory(path)) setGenericTag(path);
    // The second lookup cannot miss on account of an absent step, because setGenericTag has either
    // created the path or raised.
    findDirectory(path)->setTag(entry);
}

TiffTagEntry* TiffImageFile::getTagAt(int tag, const DirPath& path) const {
    TiffDirectory* directory = findDirectory(path);
    return directory ? directory->getTag(tag) : nullptr;
}

// A path that leads nowhere gives false and creates nothing.
bool TiffImageFile::removeTagAt(int tag, const DirPath& path) {
    TiffDirectory* directory = findDirectory(path);
    return directory && directory->removeTag(tag);
}

}  // namespace lumora
