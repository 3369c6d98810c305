#include "engine/foundation/TemporaryFileRegistry.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lumora {

namespace {

// A few files are written at once (a frame, a profile, a block); the table
// leaves room for many more.
constexpr int kSlots = 32;

enum SlotState : int { kFree = 0, kFilling = 1, kHeld = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    bool folder = false;
    int parent = AT_FDCWD;  // the folder a relative path is in
    char path[PATH_MAX];
};

Slot slots[kSlots];

// The run's folders hold a folder or two (the settings' maker folder);
// deeper trees are not the run's.
constexpr int kMaxFolderDepth = 8;

// The entries of the folder open as `descriptor`, removed; a folder among
// them with its own entries first. The C library's folder reading takes
// memory, which a signal handler may not: the entries are read with the
// system call into a buffer on the stack.
void removeEntries(int descriptor, int depth) {
    alignas(8) char buffer[2048];
    for (;;) {
        const long length = ::syscall(SYS_getdents64, descriptor, buffer, sizeof buffer);
        if (length <= 0) return;
        for (long at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                continue;
            }
            if (::unlinkat(descriptor, name, 0) != 0 && errno == EISDIR &&
                depth < kMaxFolderDepth) {
                const int inner =
                    ::openat(descriptor, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (inner < 0) continue;
                removeEntries(inner, depth + 1);
                ::close(inner);
                ::unlinkat(descriptor, name, AT_REMOVEDIR);
            }
        }
    }
}

void removeAndResignal(int signalNumber) {
    const int savedErrno = errno;
    removeRegisteredTemporaryFiles();
    // The default action ends the process once the handler returns and the
    // signal is no longer blocked (a fault of this thread comes back at once
    // when its instruction runs again, and ends it all the same).
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    ::raise(signalNumber);
    errno = savedErrno;
}

int registerPath(int parent, const char* path, bool folder) {
    const size_t length = std::strlen(path);
    if (length >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        slots[i].folder = folder;
        slots[i].parent = parent;
        std::memcpy(slots[i].path, path, length + 1);
        slots[i].state.store(kHeld, std::memory_order_release);
        return i;
    }
    return -1;
}

void removeOnExit() {
    removeRegisteredTemporaryFiles();
}

}  // namespace

bool removeFolderTree(int parent, const char* name) {
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    removeEntries(folder, 1);
    ::close(folder);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

int registerTemporaryFile(const char* path) {
    return registerPath(AT_FDCWD, path, false);
}

int registerTemporaryFolder(const char* path) {
    return registerPath(AT_FDCWD, path, true);
}

int registerTemporaryFileIn(int folder, const char* name) {
    return registerPath(folder, name, false);
}

void unregisterTemporaryFile(int slot) {
    if (slot >= 0 && slot < kSlots) slots[slot].state.store(kFree, std::memory_order_release);
}

void removeRegisteredTemporaryFiles() {
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) != kHeld) continue;
        if (slot.folder) {
            removeFolderTree(slot.parent, slot.path);
        } else {
            ::unlinkat(slot.parent, slot.path, 0);
        }
    }
}

std::vector<int> signalsThatEndTheProcess() {
    std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                SIGFPE,    SIGSEGV, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
    // The C library keeps the real-time signals below SIGRTMIN for itself.
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        signals.push_back(signalNumber);
    }
    return signals;
}

void removeTemporaryFilesOnSignals() {
    const std::vector<int> signals = signalsThatEndTheProcess();
    struct sigaction action {};
    action.sa_handler = &removeAndResignal;
    sigemptyset(&action.sa_mask);
    // While one signal cleans up, the others wait: the files go once.
    for (int signalNumber : signals) sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : signals) {
        // A signal the process was started ignoring (nohup, a background
        // job, SIGPIPE left ignored so that writes report EPIPE) stays
        // ignored, and one another part of the process handles (a
        // sanitizer's fault report) stays with it.
        struct sigaction current {};
        ::sigaction(signalNumber, nullptr, &current);
        if (current.sa_handler == SIG_DFL) ::sigaction(signalNumber, &action, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
    std::atexit(&removeOnExit);
}

}  // namespace lumora
