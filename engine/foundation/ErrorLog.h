#pragma once

#include <cstdint>

namespace lumora {

// Writes one line to the error log console (standard error here), opening it
// with its title line on first use. With a function name and a line >= 0 the
// line reads "Line: %i, Function: %s, Error: %s"; otherwise the bare message.
void logError(const char* message, const char* function = nullptr, int64_t line = -1);

// Shows a fatal condition in the message box ("Line: %i\nFunc: %s\nError: %s"
// or the bare message) and returns once it is closed.
void showErrorBox(const char* caption, const char* message, const char* function = nullptr,
                  int64_t line = -1);

}  // namespace lumora
