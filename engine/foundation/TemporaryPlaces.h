#pragma once

#include <string>
#include <vector>

namespace lumora {

// Who else may use a folder a run puts its own files in. The runtime folder
// (XDG_RUNTIME_DIR) is the user's alone, as the base-directory rules and Qt
// hold it: Qt passes over one that is a link, another user's or open to
// others, and makes a folder of its own in the temporary folder instead,
// which it leaves behind. A temporary folder (/tmp, /dev/shm) may be shared.
enum class FolderSharing { Shared, UsersOwn };

// Why a run cannot put its files in `folder`; empty when it can: a folder,
// which this process may write and search, and, where it is the user's
// own, not a link, owned by this process's user and closed to everyone
// else (mode 0700).
std::string temporaryFolderFault(const std::string& folder, FolderSharing sharing);

// A folder a run may use, with the variable that named it and why the run
// may not use it.
struct TemporaryPlace {
    std::string variable;  // "XDG_RUNTIME_DIR", "TMPDIR"; empty for a fixed folder
    std::string folder;
    std::string fault;  // empty: usable
    bool usable() const { return fault.empty(); }
    // "XDG_RUNTIME_DIR=/run/x: <fault>", "/dev/shm: <fault>".
    std::string described() const;
};

// XDG_RUNTIME_DIR, judged as the user's own folder; "not set" when it is
// not set or empty.
TemporaryPlace runtimePlace();
// The temporary folder: TMPDIR when it is set, then /tmp, which stands for
// it when it is not set or not usable.
std::vector<TemporaryPlace> temporaryPlaces();

}  // namespace lumora
