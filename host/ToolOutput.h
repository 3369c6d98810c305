#pragma once

namespace lumora {

// What a tool prints (a summary, a measured value, a report) is part of its
// answer: from the call on, a tool whose standard output or standard error
// could not be written (a full device, a late error at the close) ends with
// exit code 1 however it ends normally (a return from main, exit), and says
// so on standard error as "TOOL: cannot write the standard output: REASON".
void failWhenToolOutputIsLost(const char* tool);

}  // namespace lumora
