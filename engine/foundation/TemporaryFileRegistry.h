#pragma once

#include <vector>

namespace lumora {

// The temporary files being written at this moment, and the temporary
// folders of the run, held in a fixed table that a signal handler can walk
// without taking a lock or memory: a process ended by a signal, or by exit
// from anywhere, removes them instead of leaving them behind.
//
// registerTemporaryFile (registerTemporaryFolder) copies the path into a
// free slot and answers the slot, or -1 when the path is too long or every
// slot is taken (the file is then written all the same; only a signal would
// leave it behind).
int registerTemporaryFile(const char* path);
int registerTemporaryFolder(const char* path);
// A file `name` in the folder open as `folder` (a descriptor that stays open
// while the file is registered): the file's whole path may be as long as a
// path can be, and more with its temporary name.
int registerTemporaryFileIn(int folder, const char* name);
void unregisterTemporaryFile(int slot);

// Removes every registered file, and every registered folder with all it
// holds. Async-signal-safe.
void removeRegisteredTemporaryFiles();

// Removes the folder `name` in the folder open as `parent` (AT_FDCWD: the
// working folder) with everything in it, following no link. A tree deeper
// than a few levels is left where it goes deeper. Async-signal-safe: only
// system calls, no memory taken. False when the folder is still there.
bool removeFolderTree(int parent, const char* name);

// Every signal whose default action ends the process and which a process
// can handle, SIGXFSZ aside (see below): a write into a closed pipe
// (SIGPIPE) among them.
std::vector<int> signalsThatEndTheProcess();

// For a tool's main: each of those signals removes the registered files
// and folders, then ends the process as the signal would have; an exit (a return from
// main included) removes them in the exit handler this call registers,
// which runs after those registered later (the library's among them). SIGXFSZ is ignored, so
// that a write beyond the file-size limit fails with EFBIG and is reported
// like any other failed write instead of killing the process mid-file.
void removeTemporaryFilesOnSignals();

}  // namespace lumora
