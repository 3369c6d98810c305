#pragma once

#include <cstdint>
#include <string>

#include "profiles/BaseStorage.h"
#include "profiles/StandardAllocator.h"

namespace lumora {

// Outcome of MemFile::loadFile.
enum class FileLoadResult {
    loaded,
    cannotRead,  // cannot be opened, is no regular file, or was read short
    tooLarge,    // longer than the caller's limit; nothing was allocated
};

// Growable in-memory byte file: formats are serialised into it and written
// to disk (or a caller's block) in one go, and parsed from a whole file
// loaded into it. Capacity grows c -> 2c + 16 so appends stay amortised
// constant-time.
class MemFile : public BaseStorage {
public:
    MemFile(int64_t initialCapacity, BaseAllocator* allocator);
    explicit MemFile(BaseAllocator* allocator);
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    void reserve(int64_t n) override;
    ~MemFile() override;
    // Overwrites or appends at the position; bytes after the written ones stay.
    void write(const void* src, int64_t n) override;
    bool read(void* dst, int64_t n) override;
    // Appends the hash of the bytes before the position.
    void writeChecksum() override;
    // Reads 4 bytes and compares them with the hash of the bytes before them.
    bool verifyChecksum() override;

    // Writes n bytes and scrambles the stored copy from key (0: plain).
    void writeScrambled(const void* src, int64_t n, uint8_t key);
    // Moves to max(pos, 0); the size grows to it, or becomes it with truncate.
    void setPosition(int64_t pos, bool truncate);

    int64_t size() const { return size_; }
    int64_t position() const { return position_; }
    int64_t capacity() const { return capacity_; }
    const uint8_t* data() const { return buffer_; }

    // Replaces the content by the whole file. The file is opened through
    // the regular-file door (engine/foundation/RegularFile.h): what is not a
    // regular file is refused before it is read, and nothing waits on a
    // FIFO. Files longer than sizeLimit are refused before any memory is
    // taken, so that no file can drive the allocator into its out-of-memory
    // box. Content stays unchanged when the file cannot be opened or is too
    // large. On failure errno holds the system's reason, or 0 where the
    // reason is not the system's; that one goes to *refusal (may be null):
    // what stands at the name ("it is a FIFO, not a regular file", "it is
    // a link to T, which does not exist"), or the file's length.
    FileLoadResult loadFile(const char* path, int64_t sizeLimit, std::string* refusal = nullptr);
    // 0 saved, 1 cannot open for writing, 2 not every byte written; the
    // file appears whole or stays as it was (FileWriter), and errno holds
    // the system's reason of a failure.
    int saveFile(const char* path) const;

private:
    int64_t position_ = 0;
    int64_t size_ = 0;
    int64_t capacity_ = 0;
    uint8_t* buffer_ = nullptr;
    BaseAllocator* allocator_;
};

}  // namespace lumora
