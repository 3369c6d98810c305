#include "engine/foundation/WriteDestination.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace lumora {

namespace {

// The links held by holdLinksLeadingNowhere, by identity: a name made
// since is not among them.
struct HeldLinks {
    std::mutex lock;
    std::set<std::pair<dev_t, ino_t>> links;
};

HeldLinks& heldLinks() {
    static HeldLinks held;
    return held;
}

bool isHeldLink(const struct stat& info) {
    HeldLinks& held = heldLinks();
    std::lock_guard<std::mutex> guard(held.lock);
    return held.links.count({info.st_dev, info.st_ino}) != 0;
}

// As many links as the kernel follows in one name.
constexpr int kMostLinks = 40;

struct FolderAndName {
    std::string folder;  // with its closing slash; "" for the working folder
    std::string name;
};

FolderAndName split(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

int openFolder(int base, const std::string& folder) {
    return ::openat(base, folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// What names a folder rather than a file in it ("out/", "..").
bool namesAFolder(const std::string& name) {
    return name.empty() || name == "." || name == "..";
}

// The kernel's protected-symlinks rule (fs/namei.c, may_follow_link).
bool followsLink(const struct stat& link, const struct stat& folder) {
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    return link.st_uid == ::geteuid() || (folder.st_mode & kShared) != kShared ||
           folder.st_uid == link.st_uid;
}

std::string userName(uid_t user) {
    std::vector<char> buffer(4096);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(user);
}

std::string notFollowed(const WriteDestination& link, uid_t owner, int links) {
    const std::string whose =
        "a link of user " + userName(owner) + " in a shared folder (sticky and writable by all)";
    if (links == 0) return "it is " + whose + ": not followed";
    return "it leads to " + link.folderPath + link.name + ", " + whose + ": not followed";
}

bool readLink(const WriteDestination& link, std::string& target) {
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(link.folder, link.name.c_str(), text, sizeof text);
    if (length < 0) return false;
    if (size_t(length) == sizeof text) {
        errno = ENAMETOOLONG;
        return false;
    }
    target.assign(text, size_t(length));
    return true;
}

// Moves `destination` from a link to the name its text gives.
int stepThrough(WriteDestination& destination, const std::string& target) {
    const bool absolute = !target.empty() && target[0] == '/';
    const FolderAndName next = split(target);
    const int folder = openFolder(absolute ? AT_FDCWD : destination.folder, next.folder);
    if (folder < 0) return errno;
    ::close(destination.folder);
    destination.folder = folder;
    destination.folderPath = absolute ? next.folder : destination.folderPath + next.folder;
    destination.name = next.name;
    return 0;
}

// The entries of a process's descriptors (/proc/PID/fd) are links to open
// files, not to paths: what one names (a pipe, a terminal, a deleted file)
// may have no name to follow.
bool inProcessFiles(int folder) {
    struct statfs system;
    return ::fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// A chain of links that ends where no name is. Where its last link is one of
// /proc, the kernel follows that link to the open file it stands for; any
// other such chain leaves its first link to be replaced by the new file, as
// a name that names nothing. Nothing is followed by name here: a name that
// appeared since could be another user's link.
int brokenChain(WriteDestination& destination, WriteDestination& origin,
                WriteDestination& processFile) {
    if (processFile.folder < 0) {
        destination = std::move(origin);
        return 0;
    }
    if (::fstatat(processFile.folder, processFile.name.c_str(), &processFile.info, 0) != 0) {
        return errno;
    }
    processFile.exists = true;
    processFile.followedByKernel = true;
    processFile.atDescriptor = true;
    destination = std::move(processFile);
    return 0;
}

// The link at `destination`, kept as the chain's last link of /proc when it
// is one.
int keepIfProcessFile(const WriteDestination& destination, WriteDestination& processFile) {
    processFile = WriteDestination();
    if (!inProcessFiles(destination.folder)) return 0;
    processFile.folder = ::fcntl(destination.folder, F_DUPFD_CLOEXEC, 0);
    processFile.name = destination.name;
    return processFile.folder >= 0 ? 0 : errno;
}

int findFrom(WriteDestination& destination, WriteDestination& origin) {
    WriteDestination processFile;
    for (int links = 0;; ++links) {
        if (namesAFolder(destination.name)) return EISDIR;
        struct stat info;
        if (::fstatat(destination.folder, destination.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) !=
            0) {
            if (errno == ENOENT && links > 0) return brokenChain(destination, origin, processFile);
            return errno == ENOENT ? 0 : errno;  // a new file, or why not
        }
        if (!S_ISLNK(info.st_mode)) {
            destination.exists = true;
            destination.info = info;
            return 0;
        }
        if (links == 0 && isHeldLink(info)) return 0;  // replaced, as a new file
        if (links == kMostLinks) return ELOOP;
        struct stat folder;
        if (::fstat(destination.folder, &folder) != 0) return errno;
        if (!followsLink(info, folder)) {
            destination.refusal = notFollowed(destination, info.st_uid, links);
            return EACCES;
        }
        std::string target;
        if (!readLink(destination, target)) return errno;
        if (const int error = keepIfProcessFile(destination, processFile); error != 0) return error;
        if (const int error = stepThrough(destination, target); error != 0) {
            return error == ENOENT ? brokenChain(destination, origin, processFile) : error;
        }
        if (processFile.folder >= 0) destination.atDescriptor = true;
    }
}

}  // namespace

// The writer's own words for a refusal: the link not followed, or the name
// too long; empty for the system's other reasons.
std::string writersOwnReason(const std::string& path, const WriteDestination& destination) {
    if (!destination.refusal.empty()) return destination.refusal;
    const std::string fault = nameLengthFault(path);
    return fault.empty() ? std::string() : "its name is " + fault;
}

WriteDestination::~WriteDestination() {
    if (folder >= 0) ::close(folder);
}

WriteDestination& WriteDestination::operator=(WriteDestination&& other) noexcept {
    if (this != &other) {
        if (folder >= 0) ::close(folder);
        folder = std::exchange(other.folder, -1);
        folderPath = std::move(other.folderPath);
        name = std::move(other.name);
        exists = other.exists;
        info = other.info;
        followedByKernel = other.followedByKernel;
        atDescriptor = other.atDescriptor;
        refusal = std::move(other.refusal);
    }
    return *this;
}

// The folder and name are judged and used through the folder's descriptor,
// so that what is written is where the rule was applied. What remains open
// is what the kernel leaves open too: the folders on the way to a name may
// be replaced by whoever may write the folders above them.
int findWriteDestination(const std::string& path, WriteDestination& destination) {
    destination = WriteDestination();
    if (path.empty()) return ENOENT;
    if (!nameLengthFault(path).empty()) return ENAMETOOLONG;
    const FolderAndName given = split(path);
    destination.folder = openFolder(AT_FDCWD, given.folder);
    if (destination.folder < 0) return errno;
    destination.folderPath = given.folder;
    destination.name = given.name;
    // The name given, should the chain of links from it end at nothing.
    WriteDestination origin;
    origin.folder = ::fcntl(destination.folder, F_DUPFD_CLOEXEC, 0);
    if (origin.folder < 0) return errno;
    origin.folderPath = given.folder;
    origin.name = given.name;
    return findFrom(destination, origin);
}

void holdLinksLeadingNowhere(const std::vector<std::string>& paths) {
    HeldLinks& held = heldLinks();
    std::lock_guard<std::mutex> guard(held.lock);
    for (const std::string& path : paths) {
        struct stat info, target;
        if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
            ::stat(path.c_str(), &target) != 0 && errno == ENOENT) {
            held.links.insert({info.st_dev, info.st_ino});
        }
    }
}

std::string nameLengthFault(const std::string& path) {
    if (path.size() >= PATH_MAX) return "longer than a path can be";
    for (size_t start = 0;;) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end - start > NAME_MAX) return "longer than a file name can be";
        if (slash == std::string::npos) return {};
        start = slash + 1;
    }
}

std::string writeRefusalReason(const std::string& path) {
    WriteDestination destination;
    const int error = findWriteDestination(path, destination);
    if (error == 0) return {};
    const std::string reason = writersOwnReason(path, destination);
    return !reason.empty() ? reason : std::strerror(error);
}

std::string folderOnTheWayFault(const std::string& path) {
    const size_t last = path.rfind('/');
    if (last == std::string::npos) return {};  // the working folder
    const std::string folder = last == 0 ? "/" : path.substr(0, last);
    // Each folder on the way, from the first one named.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string step = end >= last ? folder : path.substr(0, end);
        struct stat info;
        if (::stat(step.c_str(), &info) != 0) {
            if (errno == ENOENT) return "the folder \"" + step + "\" does not exist";
            return {};  // a reason the system's own words say
        }
        if (!S_ISDIR(info.st_mode)) return "\"" + step + "\" is not a folder";
        if (end >= last) break;
    }
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return "the folder \"" + folder + "\" cannot be written";
    }
    return {};
}

std::string refusedLinkReason(const std::string& path) {
    WriteDestination destination;
    findWriteDestination(path, destination);
    return destination.refusal;
}

std::string writeFailureReason(const std::string& path, int errorNumber) {
    // Opened without waiting where it was reached through a descriptor.
    if (errorNumber == ENXIO) {
        WriteDestination destination;
        findWriteDestination(path, destination);
        if (destination.atDescriptor && S_ISFIFO(destination.info.st_mode))
            return "it is a FIFO that no process reads";
    }
    if (errorNumber == EACCES || errorNumber == ENAMETOOLONG) {
        WriteDestination destination;
        findWriteDestination(path, destination);
        if (std::string reason = writersOwnReason(path, destination); !reason.empty()) {
            return reason;
        }
    }
    return errorNumber != 0 ? std::strerror(errorNumber) : "the write failed";
}

}  // namespace lumora
