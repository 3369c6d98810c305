#include "host/ToolOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumora {

namespace {

const char* toolName = "";

// Why the stream could not be written; null when it could.
const char* streamFault(std::FILE* stream) {
    errno = 0;
    const bool flushed = std::fflush(stream) == 0;
    const int reason = errno;
    if (!flushed || std::ferror(stream)) {
        // A write that failed before (a full buffer flushed on its own)
        // left only the stream's error mark, not its reason.
        return reason != 0 ? std::strerror(reason) : "the write failed";
    }
    // Late errors come at the close; closing a copy of the descriptor asks
    // for them and leaves the stream open for whatever comes after.
    const int copy = ::dup(::fileno(stream));
    if (copy < 0 || ::close(copy) == 0 || errno == EINTR) return nullptr;
    return std::strerror(errno);
}

void endWithFailureWhenOutputWasLost() {
    const char* outputFault = streamFault(stdout);
    if (outputFault != nullptr) {
        std::fprintf(stderr, "%s: cannot write the standard output: %s\n", toolName, outputFault);
    }
    const char* errorFault = streamFault(stderr);
    if (outputFault != nullptr || errorFault != nullptr) std::_Exit(1);
}

}  // namespace

void failWhenToolOutputIsLost(const char* tool) {
    toolName = tool;
    std::atexit(&endWithFailureWhenOutputWasLost);
}

}  // namespace lumora
