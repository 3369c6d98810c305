#include "host/ToolOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "engine/foundation/GivenDescriptors.h"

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

namespace {

// The standard stream a file is, when it is one.
enum class Stream { None, Input, Output, Error };

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isStreamsFile(int number, const struct stat& info) {
    const std::optional<GivenDescriptor> stream = givenDescriptor(number);
    return stream && sameFile(stream->info, info);
}

// The stream whose file `info` is. A device is opened afresh by every name
// and shared by design (a terminal, /dev/null): only the standard output,
// which an output takes to itself, is judged as one.
Stream streamOf(const struct stat& info) {
    if (!S_ISCHR(info.st_mode)) {
        if (isStreamsFile(STDIN_FILENO, info)) return Stream::Input;
        if (isStreamsFile(STDERR_FILENO, info)) return Stream::Error;
    }
    return isStreamsFile(STDOUT_FILENO, info) ? Stream::Output : Stream::None;
}

// Where an output's name leads as the run started.
struct OutputPlace {
    std::optional<DescriptorReached> descriptor;
    std::optional<GivenDescriptor> given;  // the descriptor the name ends at
    Stream stream = Stream::None;
};

OutputPlace placeOf(const std::string& name) {
    OutputPlace place;
    place.descriptor = descriptorReached(name);
    const bool atDescriptor = place.descriptor && place.descriptor->whole;
    if (atDescriptor) place.given = givenDescriptor(place.descriptor->number);
    struct stat info;
    if (place.given) {
        const int number = place.descriptor->number;
        place.stream = number == STDIN_FILENO    ? Stream::Input
                       : number == STDERR_FILENO ? Stream::Error
                                                 : streamOf(place.given->info);
    } else if (!atDescriptor && ::stat(name.c_str(), &info) == 0) {
        place.stream = streamOf(info);
    }
    return place;
}

// Whether the pipe or FIFO at a descriptor open for writing has no reader
// left: a write into it would fail, or an open of a FIFO by name wait for
// ever.
bool readerIsGone(int number) {
    struct pollfd descriptor {};
    descriptor.fd = number;
    descriptor.events = POLLOUT;
    return ::poll(&descriptor, 1, 0) == 1 && (descriptor.revents & POLLERR) != 0;
}

// Why the descriptor an output's name ends at cannot be written by that
// name, where it is none of the standard streams.
std::string givenDescriptorRefusal(const std::string& name, int number,
                                   const GivenDescriptor& given) {
    const std::string descriptor =
        "cannot write " + name + ": descriptor " + std::to_string(number);
    const mode_t mode = given.info.st_mode;
    if ((given.flags & O_ACCMODE) == O_RDONLY) return descriptor + " is open for reading only";
    if (S_ISSOCK(mode)) return descriptor + " is a socket, which no name opens";
    if (S_ISFIFO(mode) && readerIsGone(number))
        return descriptor + " is a pipe that no process reads";
    if (S_ISREG(mode) && (given.flags & O_APPEND) != 0) {
        return descriptor + " appends to a file, whose bytes a write by name would replace";
    }
    if (S_ISREG(mode) && given.info.st_nlink == 0) {
        return descriptor + " is open on a removed file, which no name opens";
    }
    return {};
}

std::string placeRefusal(const NamedOutput& output, const OutputPlace& place) {
    if (place.descriptor && !givenDescriptor(place.descriptor->number)) {
        return "cannot write " + output.name + ": descriptor " +
               std::to_string(place.descriptor->number) + " was not open when the run started";
    }
    const std::string named = output.what + " " + output.name;
    switch (place.stream) {
        case Stream::Input:
            return named +
                   " is the standard input: refused, it would be overwritten while it "
                   "is read";
        case Stream::Error:
            return named + " is the standard error: refused, the run's messages go there";
        case Stream::Output:
            return {};  // judged with every output that reaches it
        case Stream::None:
            break;
    }
    if (!place.given) return {};
    return givenDescriptorRefusal(output.name, place.descriptor->number, *place.given);
}

std::string standardOutputRefusal(const std::vector<const NamedOutput*>& reaching,
                                  bool streamWritten) {
    if (reaching.size() >= 2) {
        return reaching[0]->what + " " + reaching[0]->name + " is " + reaching[1]->what + " " +
               reaching[1]->name + ": refused, one output would overwrite the other";
    }
    if (reaching.empty()) return {};
    const NamedOutput& output = *reaching.front();
    const std::optional<GivenDescriptor> standardOutput = givenDescriptor(STDOUT_FILENO);
    const mode_t mode = standardOutput ? standardOutput->info.st_mode : 0;
    if (streamWritten || S_ISREG(mode)) {
        return output.what + " " + output.name +
               " is the standard output: refused, one output would overwrite the other";
    }
    // The kernel opens no socket through a name: the write would fail once
    // the run is under way.
    if (S_ISSOCK(mode)) {
        return "cannot write " + output.name +
               ": the standard output is a socket, which no name opens";
    }
    return {};
}

}  // namespace

bool reachesStandardOutput(const std::string& path) {
    return placeOf(path).stream == Stream::Output;
}

bool anyReachesStandardOutput(const std::vector<NamedOutput>& outputs) {
    for (const NamedOutput& output : outputs) {
        if (reachesStandardOutput(output.name)) return true;
    }
    return false;
}

std::string descriptorRefusal(const std::vector<NamedOutput>& outputs, bool streamWritten) {
    std::vector<const NamedOutput*> reaching;
    for (const NamedOutput& output : outputs) {
        const OutputPlace place = placeOf(output.name);
        if (std::string refusal = placeRefusal(output, place); !refusal.empty()) return refusal;
        if (place.stream == Stream::Output) reaching.push_back(&output);
    }
    return standardOutputRefusal(reaching, streamWritten);
}

}  // namespace lumora
