#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace lumora {

// The one rule for a file the system is named to read or write: what it
// reads must be a regular file (a folder, a FIFO, a device or a socket is
// refused before it is opened, so that nothing waits on a FIFO that no one
// writes and nothing reads a device without end); what it writes must not be
// a folder (the writer writes other files that are not regular ones in
// place: a FIFO, /dev/null); what a writer replaces by a new file must be
// a regular file or nothing at all.

// What a file of this mode is, as a message names it: "a folder", "a FIFO",
// "a character device", "a block device", "a socket", "a regular file".
const char* fileKindName(mode_t mode);

// Why a file of this mode cannot be read as a file: "it is a folder" or
// "it is a FIFO, not a regular file" (and so on for every other kind);
// empty for a regular file.
std::string notRegularFileReason(mode_t mode);

// Why `path` cannot be read as a file: it reaches a descriptor the run was
// not given (descriptorNotGivenReason), notRegularFileReason's reason, "it
// is a link to TARGET, which does not exist", or the system's reason; empty
// when it can.
std::string unreadableFileReason(const std::string& path);

// Why `path` cannot be written as a file ("it is a folder"); empty when it
// does not exist yet or can be written.
std::string unwritableFileReason(const std::string& path);

// Why `path` must not be written by a writer that writes a whole new file
// and renames it over the one the name leads to, links followed (Qt's
// settings stores write so): the rename would replace whatever stands
// there, wherever it is, so something other than a regular file at the
// name or where its links lead is refused (notRegularFileReason's reason),
// and so is a link that leads nowhere, whose target the writer would make
// ("it is a link to TARGET, which does not exist"). Empty for a regular
// file, and where nothing stands at the name yet.
std::string unreplaceableFileReason(const std::string& path);

// Opens a regular file for reading: -1 with unreadableFileReason's reason
// when it cannot. What stands at the name is looked at before it is opened,
// so that nothing opens a device, and the open never waits on a FIFO put
// there in between. errno holds the system's error where the reason is
// the system's, and stays as it was where what stands there is refused.
int openRegularFile(const std::string& path, std::string& reason);

// The same as a stream for reading; null with the reason when it cannot.
std::FILE* openRegularFileStream(const std::string& path, std::string& reason);

}  // namespace lumora
