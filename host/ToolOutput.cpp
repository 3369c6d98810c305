#include "host/ToolOutput.h"

#include <sys/stat.h>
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

bool reachesStandardOutput(const std::string& path) {
    struct stat output, named;
    return ::fstat(STDOUT_FILENO, &output) == 0 && ::stat(path.c_str(), &named) == 0 &&
           output.st_dev == named.st_dev && output.st_ino == named.st_ino;
}

bool anyReachesStandardOutput(const std::vector<NamedOutput>& outputs) {
    for (const NamedOutput& output : outputs) {
        if (reachesStandardOutput(output.name)) return true;
    }
    return false;
}

std::string standardOutputRefusal(const std::vector<NamedOutput>& outputs, bool streamWritten) {
    std::vector<const NamedOutput*> reaching;
    for (const NamedOutput& output : outputs) {
        if (reachesStandardOutput(output.name)) reaching.push_back(&output);
        if (reaching.size() == 2) {
            return reaching[0]->what + " " + reaching[0]->name + " is " + reaching[1]->what + " " +
                   reaching[1]->name + ": refused, one output would overwrite the other";
        }
    }
    if (reaching.empty()) return {};
    const NamedOutput& output = *reaching.front();
    struct stat info {};
    const bool regular = ::fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode);
    if (streamWritten || regular) {
        return output.what + " " + output.name +
               " is the standard output: refused, one output would overwrite the other";
    }
    // The kernel opens no socket through a name: the write would fail once
    // the run is under way.
    if (S_ISSOCK(info.st_mode)) {
        return "cannot write " + output.name +
               ": the standard output is a socket, which no name opens";
    }
    return {};
}

}  // namespace lumora
