/*
 * Holds a growable byte buffer with one shared read and write position, and moves whole files
 * between that buffer and the disk. Writes reach memory through reserve, which replaces the block
 * when it is too small, so a pointer taken from data() is stale after any growth. Between calls 0
 * <= position_ <= size_ <= capacity_ holds. Checksums cover byte 0 up to the position, so a reader
 * must stand where the writer stood before it can verify one.
 */
#include "profiles/MemFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/foundation/FileWriter.h"
#include "engine/foundation/Hash.h"
#include "engine/foundation/RegularFile.h"
#include "profiles/ByteScrambler.h"

namespace lumora {

namespace {

// Call-site tag of the buffer requests, shown in the out-of-memory box.
constexpr uint64_t kMemFileBufferTag = 0x21070001;
// Beyond this the growth step 2c + 16 could overflow.
constexpr int64_t kLargestCapacity = INT64_MAX / 4;

// From 0 with 100 needed the steps are 16, 48, 112, so the result can exceed the request.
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
    // Capacity and block are obtained before any member changes, so an exception up to here leaves
    // the old content in place.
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

// src must not point into this object's own buffer, because reserve may free that block before the
// copy.
void MemFile::write(const void* src, int64_t n) {
    if (n <= 0) return;
    reserve(position_ + n);
    std::memcpy(buffer_ + position_, src, size_t(n));
    position_ += n;
    size_ = std::max(size_, position_);
}

bool MemFile::read(void* dst, int64_t n) {
    if (n == 0) return true;
    // Comparing with the bytes left avoids the overflow position_ + n could have; a short read
    // fails whole and does not move the position.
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
    // Hashed before read moves the position: with 100 bytes of content and its hash behind them,
    // this covers bytes 0 to 99 and the position ends at 104.
    const uint32_t expected = hashBytes(buffer_, uint64_t(position_));
    uint32_t stored = 0;
    return read(&stored, sizeof stored) && stored == expected;
}

void MemFile::writeScrambled(const void* src, int64_t n, uint8_t key) {
    write(src, n);
    // write has moved the position past the copy and may have replaced the buffer, so the start is
    // worked out afterwards.
    if (n > 0) scrambleBytes(buffer_ + position_ - n, n, key);
}

void MemFile::setPosition(int64_t pos, bool truncate) {
    const int64_t p = std::max<int64_t>(pos, 0);
    reserve(p);
    position_ = p;
    if (p > size_ || truncate) size_ = p;
}

namespace {

// Sets the reason of a failed load: the system's in errno, any other in
// *refusal.
void setLoadFailure(int systemError, const std::string& reason, std::string* refusal) {
    // A reason counts as the system's only if it is the text of that error number; one worded
    // otherwise leaves errno at 0.
    const bool system = systemError != 0 && reason == std::strerror(systemError);
    if (refusal != nullptr && !system) *refusal = reason;
    errno = system ? systemError : 0;
}

}  // namespace

FileLoadResult MemFile::loadFile(const char* path, int64_t sizeLimit, std::string* refusal) {
    errno = 0;
    std::string reason;
    const int descriptor = openRegularFile(path, reason);
    if (descriptor < 0) {
        setLoadFailure(errno, reason, refusal);
        return FileLoadResult::cannotRead;
    }
    struct stat info;
    const int64_t length = ::fstat(descriptor, &info) == 0 ? int64_t(info.st_size) : -1;
    if (length < 0 || length > sizeLimit) {
        const int error = errno;
        ::close(descriptor);
        if (length < 0) {
            setLoadFailure(error, std::strerror(error), refusal);
            return FileLoadResult::cannotRead;
        }
        setLoadFailure(0,
                       "it is " + std::to_string(length) + " bytes long; a file of its kind is " +
                           "at most " + std::to_string(sizeLimit) + " bytes",
                       refusal);
        return FileLoadResult::tooLarge;
    }
    // With size_ at 0, reserve carries none of the old content into a new block.
    size_ = 0;
    position_ = 0;
    reserve(length);
    int64_t got = 0;
    int error = 0;
    while (got < length) {
        const ssize_t n = ::read(descriptor, buffer_ + got, size_t(length - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        // A return of 0 means the file ended early; error then stays 0 and selects the byte-count
        // message below.
        if (n <= 0) break;
        got += n;
    }
    ::close(descriptor);
    // Only bytes actually read become content.
    size_ = got;
    if (got == length) return FileLoadResult::loaded;
    setLoadFailure(error,
                   error != 0 ? std::strerror(error)
                              : "it ended after " + std::to_string(got) + " of its " +
                                    std::to_string(length) + " bytes",
                   refusal);
    return FileLoadResult::cannotRead;
}

int MemFile::saveFile(const char* path) const {
    bool openFailed = false;
    if (writeWholeFile(path, buffer_, buffer_ != nullptr ? size_t(size_) : 0, &openFailed)) {
        return 0;
    }
    return openFailed ? 1 : 2;
}

}  // namespace lumora
