/*
 * Writes error text to a descriptor held in an atomic, so it can be switched while other threads
 * write. The first write after start or a reset puts the title line out beforehand.
 */
#include "platform/ErrorConsole.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace lumora {

const char* const kErrorConsoleTitle = "Lumora error log (Press CTRL-C to close this window)";

namespace {

std::atomic<int> consoleDescriptor{STDERR_FILENO};
std::atomic<bool> consoleOpen{false};

void writeOnce(const char* text, size_t length) {
    const int descriptor = consoleDescriptor.load();
    // Only a call interrupted by a signal before writing anything is repeated.
    while (write(descriptor, text, length) < 0 && errno == EINTR) {
    }
}

// Only the caller that flips the flag writes the title, even under a race.
void openConsoleOnFirstUse() {
    if (consoleOpen.exchange(true)) return;
    char titleLine[128];
    const size_t length = std::strlen(kErrorConsoleTitle);
    // Title and line break share one buffer so that they leave together: 52 + 1 of the 128 bytes.
    std::memcpy(titleLine, kErrorConsoleTitle, length);
    titleLine[length] = '\n';
    writeOnce(titleLine, length + 1);
}

}  // namespace

void writeToErrorConsole(const char* text, size_t length) {
    openConsoleOnFirstUse();
    writeOnce(text, length);
}

int setErrorConsoleDescriptor(int descriptor) {
    return consoleDescriptor.exchange(descriptor);
}

void resetErrorConsole() {
    consoleOpen.store(false);
}

}  // namespace lumora
