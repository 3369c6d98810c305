#include "engine/foundation/FileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/FileWriterTesting.h"
#include "engine/foundation/TemporaryFileName.h"
#include "engine/foundation/TemporaryFileRegistry.h"

namespace lumora {

namespace {

std::atomic<uint32_t> temporaryCounter{0};

FileWriterCalls systemCalls{&::write, &::fdatasync, &::close};

}  // namespace

FileWriterCalls& fileWriterCallsForTesting() {
    return systemCalls;
}

FileWriter::~FileWriter() {
    discard();
}

bool FileWriter::open(const std::string& path, bool syncToDisk) {
    discard();
    path_ = path;
    syncToDisk_ = syncToDisk;
    errorNumber_ = 0;
    if (const int error = findWriteDestination(path, target_); error != 0) {
        errno = error;
        return noteFailure();
    }
    if (!target_.exists) return openBeside(nullptr);
    if (target_.followedByKernel || !S_ISREG(target_.info.st_mode)) return openDirect();
    // The rename needs only the folder's permission: a file the user could
    // not write in place is refused here, with the system's reason.
    if (::faccessat(target_.folder, target_.name.c_str(), W_OK, AT_EACCESS) != 0) {
        return noteFailure();
    }
    return openBeside(&target_.info);
}

bool FileWriter::openDirect() {
    // The name was no link when it was judged; one put there since is not
    // followed.
    const int noLink = target_.followedByKernel ? 0 : O_NOFOLLOW;
    // A FIFO reached through a descriptor whose reader is gone would keep
    // the open waiting for ever: it is opened only where a process reads it
    // (ENXIO otherwise), then written as any other.
    const bool noWait = target_.atDescriptor && S_ISFIFO(target_.info.st_mode);
    descriptor_ = ::openat(
        target_.folder, target_.name.c_str(),
        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | noLink | (noWait ? O_NONBLOCK : 0), 0666);
    if (descriptor_ >= 0 && noWait) {
        const int flags = ::fcntl(descriptor_, F_GETFL);
        if (flags == -1 || ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK) == -1) {
            return failOpened();
        }
    }
    return descriptor_ >= 0 || noteFailure();
}

bool FileWriter::openBeside(const struct stat* replaced) {
    // What a process that could not clean up left here goes first.
    removeStaleTemporaryFiles(target_.folderPath);
    const TemporaryFileMaker maker = thisProcessAsMaker();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = temporaryPathFor(target_.name, maker, temporaryCounter++);
        // Registered before it exists: a signal from here on removes it.
        registrySlot_ = registerTemporaryFileIn(target_.folder, temporary.c_str());
        // A replaced file's bytes are for its own readers only until it takes
        // over the old file's permissions at the commit.
        descriptor_ =
            ::openat(target_.folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                     replaced != nullptr ? 0600 : 0666);
        if (descriptor_ >= 0) {
            temporary_ = temporary;
            if (replaced == nullptr) return true;
            replacedMode_ = int(replaced->st_mode & 07777);
            return takeOverOwner(*replaced);
        }
        const int reason = errno;
        unregisterTemporaryFile(registrySlot_);
        registrySlot_ = -1;
        if (reason != EEXIST) {
            errno = reason;
            return noteFailure();
        }
    }
    errno = EEXIST;
    return noteFailure();
}

// The new file takes the owner of the one it replaces. When the owner
// cannot be kept (another user's file that this user may write), the write
// is refused before any byte is written: the file stays whole and keeps its
// owner.
bool FileWriter::takeOverOwner(const struct stat& replaced) {
    struct stat created;
    if (::fstat(descriptor_, &created) != 0) return failOpened();
    const bool sameOwner = created.st_uid == replaced.st_uid && created.st_gid == replaced.st_gid;
    if (!sameOwner && ::fchown(descriptor_, replaced.st_uid, replaced.st_gid) != 0) {
        return failOpened();
    }
    return true;
}

// Notes the system's reason, then removes the temporary file just made.
bool FileWriter::failOpened() {
    noteFailure();
    discard();
    return false;
}

bool FileWriter::write(const void* bytes, size_t size) {
    if (descriptor_ < 0 || errorNumber_ != 0) return false;
    const auto* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t put = systemCalls.write(descriptor_, next, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            return noteFailure();
        }
        next += put;
        size -= size_t(put);
    }
    return true;
}

bool FileWriter::commit() {
    if (descriptor_ < 0) return false;
    // The permissions come last: a write by another than the superuser drops
    // the set-user and set-group bits.
    if (errorNumber_ == 0 && replacedMode_ >= 0 &&
        ::fchmod(descriptor_, mode_t(replacedMode_)) != 0) {
        noteFailure();
    }
    if (errorNumber_ == 0 && !temporary_.empty() && syncToDisk_ &&
        systemCalls.sync(descriptor_) != 0) {
        noteFailure();
    }
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (systemCalls.close(descriptor) != 0 && errno != EINTR) noteFailure();
    if (temporary_.empty()) return errorNumber_ == 0;
    if (errorNumber_ == 0 &&
        ::renameat(target_.folder, temporary_.c_str(), target_.folder, target_.name.c_str()) != 0) {
        noteFailure();
    }
    if (errorNumber_ == 0) temporary_.clear();  // now the target: nothing to remove
    discard();
    return errorNumber_ == 0;
}

void FileWriter::discard() {
    closeFile();
    replacedMode_ = -1;
    if (!temporary_.empty()) ::unlinkat(target_.folder, temporary_.c_str(), 0);
    unregisterTemporaryFile(registrySlot_);
    registrySlot_ = -1;
    temporary_.clear();
}

std::string FileWriter::failure() const {
    const std::string own = errorNumber_ != 0 ? writersOwnReason(path_, target_) : std::string();
    return "cannot write " + path_ + ": " +
           (!own.empty()        ? own
            : errorNumber_ != 0 ? std::strerror(errorNumber_)
                                : "the write failed");
}

bool FileWriter::noteFailure() {
    if (errorNumber_ == 0) errorNumber_ = errno != 0 ? errno : EIO;
    return false;
}

void FileWriter::closeFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

bool writeWholeFile(const std::string& path, const void* bytes, size_t size, bool* openFailed) {
    FileWriter file;
    const bool opened = file.open(path);
    if (openFailed != nullptr) *openFailed = !opened;
    const bool written = opened && file.write(bytes, size) && file.commit();
    if (!written) {
        file.discard();
        errno = file.errorNumber();
    }
    return written;
}

}  // namespace lumora
