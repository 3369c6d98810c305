#include "host/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumora {

namespace {

std::string notRegularReason(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISREG(mode)) return {};
    return "it is not a regular file";
}

}  // namespace

std::string unreadableFileReason(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
    return notRegularReason(info.st_mode);
}

std::string unwritableFileReason(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    return notRegularReason(info.st_mode);
}

int openRegularFile(const std::string& path, std::string& reason) {
    // Without O_NONBLOCK opening a FIFO waits for a writer.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    struct stat info;
    reason =
        ::fstat(descriptor, &info) != 0 ? std::strerror(errno) : notRegularReason(info.st_mode);
    if (!reason.empty()) {
        ::close(descriptor);
        return -1;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

}  // namespace lumora
