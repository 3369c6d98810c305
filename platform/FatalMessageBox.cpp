/*
 * Hands a fatal error to a replaceable handler kept in an atomic pointer, which is never null, so
 * the call needs no check.
 */
#include "platform/FatalMessageBox.h"

#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace lumora {

namespace {

void writeToStandardError(const char* caption, const char* text) {
    // One call without allocating: this also reports allocation failures.
    char newline[] = "\n";
    // iov_base is not const, hence the casts; writev only reads the texts.
    iovec parts[] = {{const_cast<char*>(caption), std::strlen(caption)},
                     {newline, 1},
                     {const_cast<char*>(text), std::strlen(text)},
                     {newline, 1}};
    while (writev(STDERR_FILENO, parts, 4) < 0 && errno == EINTR) {
    }
}

std::atomic<FatalMessageBoxHandler> installedHandler{&writeToStandardError};

}  // namespace

void showFatalMessageBox(const char* caption, const char* text) {
    // Null texts become empty ones here, since the default handler takes their length with strlen.
    installedHandler.load()(caption != nullptr ? caption : "", text != nullptr ? text : "");
}

FatalMessageBoxHandler setFatalMessageBoxHandler(FatalMessageBoxHandler handler) {
    return installedHandler.exchange(handler != nullptr ? handler : &writeToStandardError);
}

}  // namespace lumora
