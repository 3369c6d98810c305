#include "engine/foundation/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/foundation/GivenDescriptors.h"

namespace lumora {

namespace {

// Where a link that names nothing points, when path is such a link.
bool danglingLinkTarget(const std::string& path, std::string& target) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    std::vector<char> text(size_t(info.st_size > 0 ? info.st_size : 255) + 1);
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length < 0) return false;
    target.assign(text.data(), size_t(length));
    return true;
}

std::string systemReason(const std::string& path, int error) {
    std::string target;
    if (error == ENOENT && danglingLinkTarget(path, target))
        return "it is a link to " + target + ", which does not exist";
    return std::strerror(error);
}

}  // namespace

const char* fileKindName(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a link";
    return "not a file";
}

std::string notRegularFileReason(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return "it is a folder";
    return std::string("it is ") + fileKindName(mode) + ", not a regular file";
}

std::string unreadableFileReason(const std::string& path) {
    if (std::string reason = descriptorNotGivenReason(path); !reason.empty()) return reason;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return systemReason(path, errno);
    return notRegularFileReason(info.st_mode);
}

std::string unwritableFileReason(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    return notRegularFileReason(info.st_mode);
}

std::string unreplaceableFileReason(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) return notRegularFileReason(info.st_mode);
    const int error = errno;
    // Nothing at the name, or a folder on the way the writer will name itself.
    if (::lstat(path.c_str(), &info) != 0) return {};
    return systemReason(path, error);
}

int openRegularFile(const std::string& path, std::string& reason) {
    reason = unreadableFileReason(path);
    if (!reason.empty()) return -1;
    // Without O_NONBLOCK opening a FIFO waits for a writer.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        reason = systemReason(path, errno);
        return -1;
    }
    struct stat info;
    reason =
        ::fstat(descriptor, &info) != 0 ? std::strerror(errno) : notRegularFileReason(info.st_mode);
    if (!reason.empty()) {
        ::close(descriptor);
        return -1;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

std::FILE* openRegularFileStream(const std::string& path, std::string& reason) {
    const int descriptor = openRegularFile(path, reason);
    if (descriptor < 0) return nullptr;
    std::FILE* stream = ::fdopen(descriptor, "rb");
    if (stream == nullptr) {
        reason = std::strerror(errno);
        ::close(descriptor);
    }
    return stream;
}

}  // namespace lumora
