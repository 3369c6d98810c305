#include "engine/foundation/FileWriter.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/TemporaryFileRegistry.h"

namespace lumora {

namespace {

// Room kept in a temporary name for the dot, the process and the counter.
constexpr size_t kTemporaryNameExtra = 40;

std::atomic<unsigned> temporaryCounter{0};

// The file a link names, so that the file is replaced and the link stays;
// the path itself when it is no link or names nothing yet.
std::string followedTarget(const std::string& path) {
    struct stat linkInfo;
    if (::lstat(path.c_str(), &linkInfo) != 0 || !S_ISLNK(linkInfo.st_mode)) return path;
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// ".NAME.PID.N.tmp" in the target's folder: hidden, and no name a frame
// pattern or a file dialog would offer. A long name is shortened so that
// the temporary name fits wherever the target's does.
std::string temporaryPathFor(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.size() + kTemporaryNameExtra > NAME_MAX) name.resize(NAME_MAX - kTemporaryNameExtra);
    char tail[kTemporaryNameExtra];
    std::snprintf(tail, sizeof tail, ".%ld.%u.tmp", long(::getpid()), temporaryCounter++);
    return folder + "." + name + tail;
}

}  // namespace

FileWriter::~FileWriter() {
    discard();
}

bool FileWriter::open(const std::string& path, bool syncToDisk) {
    discard();
    path_ = path;
    syncToDisk_ = syncToDisk;
    errorNumber_ = 0;
    target_ = followedTarget(path);
    struct stat info;
    if (::stat(target_.c_str(), &info) != 0) return openBeside(target_, nullptr);
    if (!S_ISREG(info.st_mode)) return openDirect(target_);
    // The rename needs only the folder's permission: a file the user could
    // not write in place is refused here, with the system's reason.
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return noteFailure();
    return openBeside(target_, &info);
}

bool FileWriter::openDirect(const std::string& target) {
    descriptor_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return descriptor_ >= 0 || noteFailure();
}

bool FileWriter::openBeside(const std::string& target, const struct stat* replaced) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = temporaryPathFor(target);
        // Registered before it exists: a signal from here on removes it.
        registrySlot_ = registerTemporaryFile(temporary.c_str());
        descriptor_ = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor_ >= 0) {
            temporary_ = temporary;
            return replaced == nullptr || takeOverOwnerAndMode(*replaced);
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

// The new file takes the owner and the permissions of the one it replaces.
// When the owner cannot be kept (another user's file that this user may
// write), the write is refused before any byte is written: the file stays
// whole and keeps its owner. The owner goes first: a change of owner drops
// the set-user and set-group bits that the mode then puts back.
bool FileWriter::takeOverOwnerAndMode(const struct stat& replaced) {
    struct stat created;
    if (::fstat(descriptor_, &created) != 0) return failOpened();
    const bool sameOwner = created.st_uid == replaced.st_uid && created.st_gid == replaced.st_gid;
    if (!sameOwner && ::fchown(descriptor_, replaced.st_uid, replaced.st_gid) != 0) {
        return failOpened();
    }
    if (::fchmod(descriptor_, replaced.st_mode & 07777) != 0) return failOpened();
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
        const ssize_t put = ::write(descriptor_, next, size);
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
    if (errorNumber_ == 0 && !temporary_.empty() && syncToDisk_ && ::fdatasync(descriptor_) != 0) {
        noteFailure();
    }
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0 && errno != EINTR) noteFailure();
    if (temporary_.empty()) return errorNumber_ == 0;
    if (errorNumber_ == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) noteFailure();
    if (errorNumber_ == 0) temporary_.clear();  // now the target: nothing to remove
    discard();
    return errorNumber_ == 0;
}

void FileWriter::discard() {
    closeFile();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    unregisterTemporaryFile(registrySlot_);
    registrySlot_ = -1;
    temporary_.clear();
}

std::string FileWriter::failure() const {
    return "cannot write " + path_ + ": " +
           (errorNumber_ != 0 ? std::strerror(errorNumber_) : "the write failed");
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
