#pragma once

namespace lumora {

// Logs the exception being handled, one line naming function: for the
// exceptions nobody expects from a stage (allocation failures, memory-stack
// overflow), which must not leave a thread, since that would end the host
// process. Call only inside a catch block.
void logUnexpectedException(const char* function);

}  // namespace lumora
