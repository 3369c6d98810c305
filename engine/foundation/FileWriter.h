#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "engine/foundation/WriteDestination.h"

namespace lumora {

// Writes a file whole or not at all; every file the system writes goes
// through it. A new file, or an existing regular one, is written beside its
// target under a temporary name (registered for removal on a signal, see
// TemporaryFileRegistry), and renamed over the target only when every
// write, the flush to the disk and the close succeeded: a failure, a full
// disk or a file-size limit leaves the old file as it was, or none, and no
// temporary file. A link is followed, so that the file it names is
// replaced and the link stays, where the kernel's protected-symlinks rule
// would follow it: another user's link in a shared folder is refused,
// naming it and its owner, and nothing is written (WriteDestination). Any
// name the system takes can be written: the temporary name is made in the
// target's open folder and never makes the path longer. An existing target
// that is no regular file
// (a device such as /dev/null, a FIFO) cannot be replaced and is written
// directly. An existing file is written only when the user could write it in
// place (the rename needs only the folder's permission), and the new file
// keeps its owner and permissions; one whose owner cannot be kept is
// refused. A temporary name says which process made it (TemporaryFileName):
// the first write of a process into a folder removes those of processes
// that ended without removing them.
class FileWriter {
public:
    FileWriter() = default;
    // Discards a file that was not committed.
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // False when the file cannot be created; errorNumber() says why. With
    // syncToDisk the bytes reach the disk before the rename, so that a crash
    // leaves the old file or the new one; frames skip it (it halves the
    // frame rate of a 1080p render), profiles, presets and blocks keep it.
    bool open(const std::string& path, bool syncToDisk = true);
    // False once any write failed; later writes do nothing.
    bool write(const void* bytes, size_t size);
    // Flushes, closes and puts the file in place. False, leaving the target
    // as it was, when anything written failed or the close or the rename did.
    bool commit();
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

    const std::string& path() const { return path_; }
    // The system's error number of the first failure (errno); 0 when none.
    int errorNumber() const { return errorNumber_; }
    // "cannot write PATH: REASON" for the first failure.
    std::string failure() const;

private:
    bool openDirect();
    // replaced: the file being replaced; null for a new file.
    bool openBeside(const struct stat* replaced);
    bool takeOverOwner(const struct stat& replaced);
    bool failOpened();
    bool noteFailure();
    void closeFile();

    std::string path_;
    WriteDestination target_;  // where the file ends up (links followed)
    std::string temporary_;    // its name in target_'s folder; empty when written directly
    int descriptor_ = -1;
    int registrySlot_ = -1;
    int replacedMode_ = -1;  // the permissions the file takes at the commit
    int errorNumber_ = 0;
    bool syncToDisk_ = true;
};

// The bytes as the whole content of the file at path, through FileWriter.
// False with errno set to the system's reason when they could not be
// written (and *openFailed true when the file could not even be created);
// writeFailureReason (WriteDestination.h) says it as the writer does.
bool writeWholeFile(const std::string& path, const void* bytes, size_t size,
                    bool* openFailed = nullptr);

}  // namespace lumora
