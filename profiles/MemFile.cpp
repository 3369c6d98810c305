#include "profiles/MemFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/foundation/FileWriter.h"
#include "engine/foundation/Hash.h"
#include "profiles/ByteScrambler.h"

namespace lumora {

namespace {

// Call-site tag of the buffer requests, shown in the out-of-memory box.
constexpr uint64_t kMemFileBufferTag = 0x21070001;
// Beyond this the growth step 2c + 16 could overflow.
constexpr int64_t kLargestCapacity = INT64_MAX / 4;

int64_t grownCapacity(int64_t capacity, int64_t needed) {
    if (needed > kLargestCapacity) throw std::bad_alloc();
    while (capacity < needed) capacity = 2 * capacity + 16;
    return capacity;
}

}  // namespace

MemFile::MemFile(int64_t initialCapacity, BaseAllocator* allocator) : allocator_(allocator) {
    if (initialCapacity >= 1) reserve(initialCapacity);
}

MemFile::MemFile(BaseAllocator* allocator) : allocator_(allocator) {}

MemFile::~MemFile() {
    if (buffer_ != nullptr) allocator_->free(buffer_);
}

void MemFile::reserve(int64_t n) {
    if (capacity_ >= n) return;
    const int64_t capacity = grownCapacity(capacity_, n);
    auto* grown =
        static_cast<uint8_t*>(allocator_->allocate(uint64_t(capacity), kMemFileBufferTag));
    if (buffer_ != nullptr) {
        if (size_ > 0) std::memcpy(grown, buffer_, size_t(size_));
        allocator_->free(buffer_);
    }
    buffer_ = grown;
    capacity_ = capacity;
}

void MemFile::write(const void* src, int64_t n) {
    if (n <= 0) return;
    reserve(position_ + n);
    std::memcpy(buffer_ + position_, src, size_t(n));
    position_ += n;
    size_ = std::max(size_, position_);
}

bool MemFile::read(void* dst, int64_t n) {
    if (n == 0) return true;
    if (n < 0 || n > size_ - position_) return false;
    std::memcpy(dst, buffer_ + position_, size_t(n));
    position_ += n;
    return true;
}

void MemFile::writeChecksum() {
    if (buffer_ == nullptr) return;
    const uint32_t value = hashBytes(buffer_, uint64_t(position_));
    write(&value, sizeof value);
}

bool MemFile::verifyChecksum() {
    if (buffer_ == nullptr || size_ < 4) return false;
    const uint32_t expected = hashBytes(buffer_, uint64_t(position_));
    uint32_t stored = 0;
    return read(&stored, sizeof stored) && stored == expected;
}

void MemFile::writeScrambled(const void* src, int64_t n, uint8_t key) {
    write(src, n);
    if (n > 0) scrambleBytes(buffer_ + position_ - n, n, key);
}

void MemFile::setPosition(int64_t pos, bool truncate) {
    const int64_t p = std::max<int64_t>(pos, 0);
    reserve(p);
    position_ = p;
    if (p > size_ || truncate) size_ = p;
}

namespace {

// Opens path for reading when it is a regular file. The open does not wait:
// a named pipe with no writer would otherwise block in open() before its
// type could be checked.
FILE* openRegularFile(const char* path, int64_t& length) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Only regular files report a length to trust; a directory opens fine
    // here but cannot be read.
    struct stat info;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    length = int64_t(info.st_size);
    return file;
}

}  // namespace

FileLoadResult MemFile::loadFile(const char* path, int64_t sizeLimit) {
    int64_t length = 0;
    FILE* file = openRegularFile(path, length);
    if (file == nullptr) return FileLoadResult::cannotRead;
    if (length > sizeLimit) {
        std::fclose(file);
        return FileLoadResult::tooLarge;
    }
    size_ = 0;
    position_ = 0;
    reserve(length);
    const size_t got = length > 0 ? std::fread(buffer_, 1, size_t(length), file) : 0;
    std::fclose(file);
    // Only bytes actually read become content.
    size_ = int64_t(got);
    return size_ == length ? FileLoadResult::loaded : FileLoadResult::cannotRead;
}

int MemFile::saveFile(const char* path) const {
    bool openFailed = false;
    if (writeWholeFile(path, buffer_, buffer_ != nullptr ? size_t(size_) : 0, &openFailed)) {
        return 0;
    }
    return openFailed ? 1 : 2;
}

}  // namespace lumora
