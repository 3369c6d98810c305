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

// Whether the file `path` reaches, links followed, is the one the standard
// output is open on (the same device and inode), whatever the name
// (/dev/stdout, /dev/fd/1, /proc/self/fd/1, a link to one of them, the
// file's own) and whatever kind of file it is.
bool reachesStandardOutput(const std::string& path);

// Whether any of the outputs reaches the standard output: the run's report
// then goes to standard error, so that the output's bytes arrive there
// alone.
bool anyReachesStandardOutput(const std::vector<NamedOutput>& outputs);

// Why the outputs cannot be written as given, because of where they reach
// the standard output; empty when they can. An output may have a standard
// output that is no regular file (a pipe, a terminal, a socket, /dev/null)
// to itself: it is written there straight. It is refused where the run
// writes the standard output itself (`streamWritten`: a raw stream of
// frames), where the standard output is a regular file (written by a name,
// the file would be replaced under the descriptor), where it is a socket
// (which no name opens), and where a second output reaches it too.
std::string standardOutputRefusal(const std::vector<NamedOutput>& outputs, bool streamWritten);

}  // namespace lumora
