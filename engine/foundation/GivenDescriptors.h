#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace lumora {

// The descriptors a tool's caller gave it, as they were when the run
// started. A name that reaches a descriptor (/dev/stdin, /dev/fd/N,
// /proc/self/fd/N, a link to one) is judged by them, never by what is
// open at that number later: the run's own files take the lowest free
// numbers, so that /dev/fd/3, not given, soon names an input frame.

// Notes the descriptors open now. The first thing a tool does, before it
// opens anything (startTool).
void noteGivenDescriptors();

// A descriptor as the caller gave it.
struct GivenDescriptor {
    struct stat info {};
    int flags = 0;  // as F_GETFL answers: the access mode, O_APPEND
};

// Descriptor `number` as the run was given it; none when it was not open
// as the run started. In a program that noted none (not a tool), the
// descriptor as it is now.
std::optional<GivenDescriptor> givenDescriptor(int number);

// The descriptor of this process that a name reaches: its links followed
// by name, as the kernel follows them, up to an entry of the process's own
// descriptors (/proc/self/fd, /dev/fd, /proc/PID/fd and the folders of its
// threads). `whole` is false where the name goes on past the descriptor
// (/dev/fd/3/f.ppm, descriptor 3 a folder).
struct DescriptorReached {
    int number = -1;
    bool whole = true;
};
std::optional<DescriptorReached> descriptorReached(const std::string& path);

// Why `path` names nothing the caller gave: it reaches a descriptor that
// was not open as the run started ("descriptor 3 was not open when the run
// started"); empty otherwise.
std::string descriptorNotGivenReason(const std::string& path);

}  // namespace lumora
