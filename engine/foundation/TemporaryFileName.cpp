#include "engine/foundation/TemporaryFileName.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "engine/foundation/Hash.h"
#include "engine/foundation/TemporaryFileRegistry.h"

namespace lumora {

namespace {

constexpr const char* kMark = ".lumora-";
constexpr const char* kEnding = ".tmp";

std::string firstLineOf(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

uint32_t machineHash() {
    char host[HOST_NAME_MAX + 1] = {};
    ::gethostname(host, sizeof host - 1);
    return hashString((firstLineOf("/etc/machine-id") + "/" + host).c_str());
}

uint32_t pidNamespaceOfThisProcess() {
    struct stat info;
    return ::stat("/proc/self/ns/pid", &info) == 0 ? uint32_t(info.st_ino) : 0;
}

// The start time of a process in clock ticks after boot (field 22 of its
// stat file); 0 when it cannot be read.
uint64_t startTimeOf(const std::string& pid) {
    const std::string text = firstLineOf(("/proc/" + pid + "/stat").c_str());
    // The command name in parentheses may hold blanks: the fields count from
    // its closing parenthesis, which is followed by field 3.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int n = 3; n <= 22 && fields >> field; ++n) {
        if (n == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

// What does not change in a process's life, and not across a fork.
struct Surroundings {
    uint32_t machine = machineHash();
    uint32_t boot = hashString(firstLineOf("/proc/sys/kernel/random/boot_id").c_str());
    uint32_t pidNamespace = pidNamespaceOfThisProcess();
};

const Surroundings& surroundings() {
    static const Surroundings once;
    return once;
}

std::string tailFor(const TemporaryFileMaker& maker, uint32_t counter) {
    char tail[128];  // room for the largest numbers
    std::snprintf(tail, sizeof tail,
                  "%s%08" PRIx32 "-%08" PRIx32 "-%08" PRIx32 "-%" PRIu32 "-%" PRIu64 "-%" PRIu32
                  "%s",
                  kMark, maker.machine, maker.boot, maker.pidNamespace, maker.pid, maker.startTime,
                  counter, kEnding);
    return tail;
}

}  // namespace

bool TemporaryFileMaker::operator==(const TemporaryFileMaker& other) const {
    return machine == other.machine && boot == other.boot && pidNamespace == other.pidNamespace &&
           pid == other.pid && startTime == other.startTime;
}

TemporaryFileMaker thisProcessAsMaker() {
    const Surroundings& here = surroundings();
    TemporaryFileMaker maker;
    maker.machine = here.machine;
    maker.boot = here.boot;
    maker.pidNamespace = here.pidNamespace;
    maker.pid = uint32_t(::getpid());
    // Read each time: a forked child is another process.
    maker.startTime = startTimeOf("self");
    return maker;
}

std::string temporaryPathFor(const std::string& target, const TemporaryFileMaker& maker,
                             uint32_t counter) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string tail = tailFor(maker, counter);
    if (1 + name.size() + tail.size() > NAME_MAX) name.resize(NAME_MAX - 1 - tail.size());
    return folder + "." + name + tail;
}

std::optional<TemporaryFileMaker> makerOfTemporaryName(const std::string& name) {
    const size_t mark = name.rfind(kMark);
    if (name.empty() || name[0] != '.' || mark == std::string::npos || mark == 0) return {};
    TemporaryFileMaker maker;
    uint32_t counter = 0;
    const int read = std::sscanf(
        name.c_str() + mark + std::strlen(kMark),
        "%8" SCNx32 "-%8" SCNx32 "-%8" SCNx32 "-%" SCNu32 "-%" SCNu64 "-%" SCNu32, &maker.machine,
        &maker.boot, &maker.pidNamespace, &maker.pid, &maker.startTime, &counter);
    // Only a name written exactly as temporaryPathFor writes it is ours.
    if (read != 6 || name.compare(mark, std::string::npos, tailFor(maker, counter)) != 0) return {};
    return maker;
}

bool makerHasEnded(const TemporaryFileMaker& maker) {
    const TemporaryFileMaker self = thisProcessAsMaker();
    // Without the process table this process cannot judge anyone.
    if (self.startTime == 0 || maker.machine != self.machine) return false;
    if (maker.boot != self.boot) return true;
    if (maker.pidNamespace != self.pidNamespace || maker == self) return false;
    // The signal test needs no view of the process table, which may hide
    // other users' processes.
    if (::kill(pid_t(maker.pid), 0) != 0 && errno == ESRCH) return true;
    const uint64_t started = startTimeOf(std::to_string(maker.pid));
    return started != 0 && started != maker.startTime;
}

void removeStaleTemporaryFiles(const std::string& folder) {
    static std::mutex lock;
    static std::set<std::string> swept;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (!swept.insert(folder).second) return;
    }
    DIR* entries = ::opendir(folder.empty() ? "." : folder.c_str());
    if (entries == nullptr) return;
    const int descriptor = ::dirfd(entries);
    while (const dirent* entry = ::readdir(entries)) {
        const std::optional<TemporaryFileMaker> maker = makerOfTemporaryName(entry->d_name);
        if (!maker || !makerHasEnded(*maker)) continue;
        struct stat info;
        if (::fstatat(descriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(info.st_mode)) {
            ::unlinkat(descriptor, entry->d_name, 0);
        } else if (S_ISDIR(info.st_mode)) {
            removeFolderTree(descriptor, entry->d_name);
        }
    }
    ::closedir(entries);
}

}  // namespace lumora
