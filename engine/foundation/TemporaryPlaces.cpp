#include "engine/foundation/TemporaryPlaces.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumora {

namespace {

constexpr mode_t kUsersOwnMode = 0700;

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// The user's own folder as Qt checks it: the folder itself, not a link.
std::string usersOwnFault(const struct stat& status) {
    if (S_ISLNK(status.st_mode)) return "a link, not a folder";
    if (!S_ISDIR(status.st_mode)) return "not a folder";
    if (status.st_uid != geteuid()) return "owned by another user";
    if ((status.st_mode & 0777) != kUsersOwnMode) {
        return "open to other users (mode " + modeText(status.st_mode) + ", where 0700 is wanted)";
    }
    return std::string();
}

TemporaryPlace placeNamedBy(const char* variable, FolderSharing sharing) {
    TemporaryPlace place{variable, "", ""};
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
        place.fault = "not set";
    } else {
        place.folder = value;
        place.fault = temporaryFolderFault(place.folder, sharing);
    }
    return place;
}

}  // namespace

std::string temporaryFolderFault(const std::string& folder, FolderSharing sharing) {
    struct stat status {};
    const bool own = sharing == FolderSharing::UsersOwn;
    if ((own ? ::lstat(folder.c_str(), &status) : ::stat(folder.c_str(), &status)) != 0) {
        return std::strerror(errno);
    }
    if (own) {
        const std::string fault = usersOwnFault(status);
        if (!fault.empty()) return fault;
    } else if (!S_ISDIR(status.st_mode)) {
        return "not a folder";
    }
    // A read-only mount, or a folder closed to this user.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return std::string();
}

std::string TemporaryPlace::described() const {
    const std::string name = variable.empty() ? folder
                             : folder.empty() ? variable
                                              : variable + "=" + folder;
    return name + ": " + fault;
}

TemporaryPlace runtimePlace() {
    return placeNamedBy("XDG_RUNTIME_DIR", FolderSharing::UsersOwn);
}

std::vector<TemporaryPlace> temporaryPlaces() {
    std::vector<TemporaryPlace> places;
    const TemporaryPlace named = placeNamedBy("TMPDIR", FolderSharing::Shared);
    if (!named.folder.empty()) places.push_back(named);
    places.push_back({"", "/tmp", temporaryFolderFault("/tmp", FolderSharing::Shared)});
    return places;
}

}  // namespace lumora
