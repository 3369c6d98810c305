#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumora {

// The process that made a temporary file, as its name records it: enough for
// a later process to tell whether the maker may still be running, also after
// its process number was given to another process or the machine restarted.
struct TemporaryFileMaker {
    uint32_t machine = 0;       // hash of the machine's identity and name
    uint32_t boot = 0;          // hash of the kernel's boot identity
    uint32_t pidNamespace = 0;  // the namespace its process number belongs to
    uint32_t pid = 0;
    uint64_t startTime = 0;  // clock ticks after boot; 0 when unknown

    bool operator==(const TemporaryFileMaker& other) const;
};

// This process (asked again after a fork).
TemporaryFileMaker thisProcessAsMaker();

// ".NAME.lumora-MACHINE-BOOT-NAMESPACE-PID-START-COUNTER.tmp" in the
// target's folder: hidden, and no name a frame pattern or a file dialog
// would offer. A long NAME is shortened so that the temporary name fits
// wherever the target's does.
std::string temporaryPathFor(const std::string& target, const TemporaryFileMaker& maker,
                             uint32_t counter);

// The maker of a file name (no folder) that temporaryPathFor made; none for
// every other name.
std::optional<TemporaryFileMaker> makerOfTemporaryName(const std::string& name);

// True only when the maker surely runs no more: it ran before this boot,
// or its process number is free or now names a process started at another
// time. A maker of another machine or namespace, or one this process
// cannot judge, may still run.
bool makerHasEnded(const TemporaryFileMaker& maker);

// Removes, once per folder and process, the temporary files and folders in
// `folder` whose makers have ended without removing them (killed, a power
// loss). Only regular files and folders (with what they hold) with a name
// temporaryPathFor makes are touched.
void removeStaleTemporaryFiles(const std::string& folder);

}  // namespace lumora
