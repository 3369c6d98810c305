#pragma once

#include <string>

namespace lumora {

// The first call of a tool's main, before anything is opened:
// - a closed standard descriptor (0, 1 or 2) is opened on /dev/null, as the
//   standard tools do, so that no file, window connection or frame the tool
//   opens takes its number and gets what is meant for standard input,
//   output or error;
// - the descriptors the caller gave are noted as they are, so that a name
//   that reaches one is judged by them, not by what the run opens there
//   (noteGivenDescriptors);
// - a lost standard output or error fails the tool (failWhenToolOutputIsLost);
// - what the run made that is not a named output goes on every way out: a
//   signal that ends the process, an exit from anywhere
//   (removeTemporaryFilesOnSignals).
void startTool(const char* tool);

// Ends the started tool at once with exit code 1, from where other threads
// may be blocked (reading a stream, waiting for a window): "TOOL: MESSAGE"
// on standard error and what the run made removed, as on every way out;
// nothing waits for the other threads, and no library is torn down under
// them.
[[noreturn]] void failToolAtOnce(const std::string& message);

}  // namespace lumora
