#pragma once

#include <cstddef>

namespace lumora {

// The error log console: standard error here. It is "opened" on first use by
// writing its title line once; every text goes out in a single write call so
// that lines of concurrent writers do not mix. Write failures are ignored.
void writeToErrorConsole(const char* text, size_t length);

// The title line written when the console opens.
extern const char* const kErrorConsoleTitle;

// Redirects the console to another file descriptor (tests); returns the old one.
int setErrorConsoleDescriptor(int descriptor);

// Forgets that the console was opened, so the next write shows the title again.
void resetErrorConsole();

}  // namespace lumora
