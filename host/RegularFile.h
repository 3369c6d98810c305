#pragma once

#include <string>

namespace lumora {

// The one rule for a file a command line names: what it reads must be a
// regular file (a folder, a FIFO, a device or a socket is refused before
// it is opened, so that nothing waits on a FIFO that no one writes); what
// it writes must not be a folder (the writer writes other files that are
// not regular ones in place: a FIFO, /dev/null).

// Why `path` cannot be read as a file: "it is a folder", "it is not a
// regular file" or the system's reason; empty when it can.
std::string unreadableFileReason(const std::string& path);

// Why `path` cannot be written as a file ("it is a folder"); empty when it
// does not exist yet or can be written.
std::string unwritableFileReason(const std::string& path);

// Opens a regular file for reading without ever waiting on a FIFO: -1 with
// unreadableFileReason's reason when it cannot.
int openRegularFile(const std::string& path, std::string& reason);

}  // namespace lumora
