#include "engine/foundation/GivenDescriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>

namespace lumora {

namespace {

struct NotedDescriptors {
    bool noted = false;
    std::map<int, GivenDescriptor> open;
};

// Written once at the start, before the run has threads; read only after.
NotedDescriptors& noted() {
    static NotedDescriptors descriptors;
    return descriptors;
}

std::optional<GivenDescriptor> descriptorNow(int number) {
    GivenDescriptor descriptor;
    descriptor.flags = ::fcntl(number, F_GETFL);
    if (descriptor.flags == -1 || ::fstat(number, &descriptor.info) != 0) return std::nullopt;
    return descriptor;
}

// A descriptor's number as a name spells it; nothing else.
std::optional<int> numberIn(const std::string& name) {
    if (name.empty() || name.size() > 9) return std::nullopt;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return std::atoi(name.c_str());
}

std::deque<std::string> partsOf(const std::string& path) {
    std::deque<std::string> parts;
    for (size_t start = 0;;) {
        const size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A process or thread of this process, by its number in /proc.
bool ownTask(const std::string& number) {
    const std::string process = std::to_string(::getpid());
    if (number == process) return true;
    struct stat info;
    return numberIn(number) && ::stat(("/proc/" + process + "/task/" + number).c_str(), &info) == 0;
}

// Whether `folder` (no link among its parts but those of /proc) is the
// folder of this process's descriptors: /proc/PID/fd or
// /proc/PID/task/TID/fd, PID and TID this process's or its threads'.
bool isOwnDescriptorFolder(const std::string& folder) {
    if (folder != "fd" && (folder.size() < 3 || folder.compare(folder.size() - 3, 3, "/fd") != 0))
        return false;
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr) return false;
    std::deque<std::string> parts = partsOf(resolved);
    parts.pop_front();  // before the first slash
    const auto at = [&parts](size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    if (at(0) != "proc" || !ownTask(at(1))) return false;
    if (parts.size() == 3) return at(2) == "fd";
    return parts.size() == 5 && at(2) == "task" && ownTask(at(3)) && at(4) == "fd";
}

// Whether the parts left name no more than where the walk is.
bool nothingFollows(const std::deque<std::string>& parts) {
    for (const std::string& part : parts) {
        if (!part.empty() && part != ".") return false;
    }
    return true;
}

bool readLink(const std::string& path, std::string& target) {
    char text[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), text, sizeof text);
    if (length < 0 || size_t(length) == sizeof text) return false;
    target.assign(text, size_t(length));
    return true;
}

// As many links as the kernel follows in one name.
constexpr int kMostLinks = 40;

// `path` opened as a place (O_PATH) only where the kernel reaches it
// without a link of a process's files in /proc (its descriptors among
// them) on the way: one call where a walk takes one per part of the name.
// -1 where it does not, or cannot tell.
int openedWithoutProcessLinks(const std::string& path) {
    struct open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_MAGICLINKS;
    return int(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

// Whether no descriptor lies on the way to `path`, as the kernel tells at
// once: the name is reached without a link of /proc, or nothing stands at
// it and its folder is reached so and lies outside /proc (where a missing
// entry may be a descriptor not open). False where a walk must tell.
bool noDescriptorOnTheWay(const std::string& path) {
    if (const int opened = openedWithoutProcessLinks(path); opened >= 0) {
        ::close(opened);
        return true;
    }
    struct stat info;
    if (errno != ENOENT || ::lstat(path.c_str(), &info) == 0) return false;
    const size_t slash = path.rfind('/');
    const int folder = openedWithoutProcessLinks(slash == std::string::npos ? "."
                                                 : slash == 0               ? "/"
                                                              : path.substr(0, slash));
    if (folder < 0) return false;
    struct statfs system;
    const bool outsideProc = ::fstatfs(folder, &system) == 0 && system.f_type != PROC_SUPER_MAGIC;
    ::close(folder);
    return outsideProc;
}

}  // namespace

void noteGivenDescriptors() {
    NotedDescriptors& descriptors = noted();
    descriptors.noted = true;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        // Without /proc no name reaches a descriptor; the standard ones
        // are still the run's streams.
        for (int number = 0; number <= 2; ++number) {
            if (auto descriptor = descriptorNow(number)) descriptors.open[number] = *descriptor;
        }
        return;
    }
    const int listing = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const std::optional<int> number = numberIn(entry->d_name);
        if (!number || *number == listing) continue;
        if (auto descriptor = descriptorNow(*number)) descriptors.open[*number] = *descriptor;
    }
    ::closedir(folder);
}

std::optional<GivenDescriptor> givenDescriptor(int number) {
    const NotedDescriptors& descriptors = noted();
    if (!descriptors.noted) return descriptorNow(number);
    const auto found = descriptors.open.find(number);
    if (found == descriptors.open.end()) return std::nullopt;
    return found->second;
}

// The walk keeps the name of where it is with every link replaced by what
// it leads to, so that the folder of descriptors is seen however it was
// spelled; the links of /proc's descriptors are not followed, as what they
// lead to may be no name at all.
std::optional<DescriptorReached> descriptorReached(const std::string& path) {
    if (path.empty() || noDescriptorOnTheWay(path)) return std::nullopt;
    std::deque<std::string> parts = partsOf(path);
    std::string here = !path.empty() && path[0] == '/' ? "/" : "";
    for (int links = 0; !parts.empty();) {
        const std::string part = parts.front();
        parts.pop_front();
        if (part.empty() || part == ".") continue;
        const std::optional<int> number = numberIn(part);
        if (number && isOwnDescriptorFolder(here)) {
            return DescriptorReached{*number, nothingFollows(parts)};
        }
        const std::string next = joined(here, part);
        struct stat info;
        if (::lstat(next.c_str(), &info) != 0) return std::nullopt;
        if (!S_ISLNK(info.st_mode)) {
            here = next;
            continue;
        }
        std::string target;
        if (++links > kMostLinks || !readLink(next, target) || target.empty()) return std::nullopt;
        if (target[0] == '/') here = "/";
        std::deque<std::string> leadsTo = partsOf(target);
        parts.insert(parts.begin(), leadsTo.begin(), leadsTo.end());
    }
    return std::nullopt;
}

std::string descriptorNotGivenReason(const std::string& path) {
    const std::optional<DescriptorReached> reached = descriptorReached(path);
    if (!reached || givenDescriptor(reached->number)) return {};
    return "descriptor " + std::to_string(reached->number) + " was not open when the run started";
}

}  // namespace lumora
