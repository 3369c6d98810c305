#include "engine/foundation/TemporaryFileRegistry.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace lumora {

namespace {

// A few files are written at once (a frame, a profile, a block); the table
// leaves room for many more.
constexpr int kSlots = 32;

enum SlotState : int { kFree = 0, kFilling = 1, kHeld = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

Slot slots[kSlots];

void removeAndResignal(int signalNumber) {
    removeRegisteredTemporaryFiles();
    // The default action ends the process once the handler returns and the
    // signal is no longer blocked.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

}  // namespace

int registerTemporaryFile(const char* path) {
    const size_t length = std::strlen(path);
    if (length >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(slots[i].path, path, length + 1);
        slots[i].state.store(kHeld, std::memory_order_release);
        return i;
    }
    return -1;
}

void unregisterTemporaryFile(int slot) {
    if (slot >= 0 && slot < kSlots) slots[slot].state.store(kFree, std::memory_order_release);
}

void removeRegisteredTemporaryFiles() {
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == kHeld) ::unlink(slot.path);
    }
}

void removeTemporaryFilesOnSignals() {
    struct sigaction action {};
    action.sa_handler = &removeAndResignal;
    sigemptyset(&action.sa_mask);
    // While one signal cleans up, the others wait: the files go once.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the process was started ignoring (nohup, a background
        // job) stays ignored.
        struct sigaction current {};
        ::sigaction(signalNumber, nullptr, &current);
        if (current.sa_handler != SIG_IGN) ::sigaction(signalNumber, &action, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace lumora
