#pragma once

#include <vector>

namespace lumora {

// The temporary files being written at this moment, held in a fixed table
// that a signal handler can walk without taking a lock or memory: a process
// ended by a signal removes them instead of leaving them beside their
// targets.
//
// registerTemporaryFile copies the path into a free slot and answers the
// slot, or -1 when the path is too long or every slot is taken (the file is
// then written all the same; only a signal would leave it behind).
int registerTemporaryFile(const char* path);
void unregisterTemporaryFile(int slot);

// Removes every registered file. Async-signal-safe.
void removeRegisteredTemporaryFiles();

// Every signal whose default action ends the process and which a process
// can handle, SIGXFSZ aside (see below): a write into a closed pipe
// (SIGPIPE) among them.
std::vector<int> signalsThatEndTheProcess();

// For a tool's main: each of those signals removes the registered files,
// then ends the process as the signal would have. SIGXFSZ is ignored, so
// that a write beyond the file-size limit fails with EFBIG and is reported
// like any other failed write instead of killing the process mid-file.
void removeTemporaryFilesOnSignals();

}  // namespace lumora
