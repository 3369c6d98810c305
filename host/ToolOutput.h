#pragma once

#include <string>
#include <vector>

namespace lumora {

// What a tool prints (a summary, a measured value, a report) is part of its
// answer: from the call on, a tool whose standard output or standard error
// could not be written (a full device, a late error at the close) ends with
// exit code 1 however it ends normally (a return from main, exit), and says
// so on standard error as "TOOL: cannot write the standard output: REASON".
void failWhenToolOutputIsLost(const char* tool);

// An output a run writes by name, as its messages call it.
struct NamedOutput {
    std::string what;  // "the output block", "the clean frame"
    std::string name;  // the name written, a frame's as its pattern makes it
};

// Whether the output `path` reaches the standard output: by a name of its
// descriptor (/dev/stdout, /dev/fd/1, /proc/self/fd/1, a link to one of
// them) or as the file it is open on (the same device and inode, whatever
// kind of file it is), as the run started (GivenDescriptors).
bool reachesStandardOutput(const std::string& path);

// Whether any of the outputs reaches the standard output: the run's report
// then goes to standard error, so that the output's bytes arrive there
// alone.
bool anyReachesStandardOutput(const std::vector<NamedOutput>& outputs);

// Why the outputs cannot be written as given, because of a descriptor
// they reach; empty when they can. Each descriptor is judged as it was
// when the run started, never as what the run opened at its number since:
// - one that was not open then is refused, whatever the name;
// - the standard input (by its descriptor, or as the file it is open on
//   where that is no device) is an input of the run: refused;
// - the standard error (the same), where the run's messages go: refused;
// - the standard output may be had by one output to itself where it is a
//   pipe, a terminal or a device such as /dev/null: written there straight. It is refused where the
//   run writes the standard output itself (`streamWritten`: a raw stream of frames), where it is a
//   regular file (written by a name, the file would be replaced under the descriptor), where it is
//   a socket (which no name opens), and where a second output reaches it too;
// - any other descriptor is the file it is open on, written as any file by
//   its name (`3>out.ppm`, a pipe), except one open for reading only, one
//   that appends to a file (a write by name would replace its bytes), a
//   removed file or a socket, which no name opens, and a pipe whose reader
//   is gone.
std::string descriptorRefusal(const std::vector<NamedOutput>& outputs, bool streamWritten);

}  // namespace lumora
