#include "profiles/PresetFolderScan.h"

#include <dirent.h>
#include <sys/stat.h>

#include "profiles/WildcardMatch.h"

namespace lumora {

namespace {

constexpr char kSeparator = '/';

// Names of the entries of a folder, in the order the system returns them;
// false when the folder cannot be enumerated.
bool listEntries(const std::string& folder, std::vector<std::string>* names) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = readdir(dir)) names->emplace_back(entry->d_name);
    closedir(dir);
    return true;
}

// Only real folders are entered: a link to a folder could lead back up the
// tree and never end.
bool isRealFolder(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void scanPresetFolder(std::vector<std::string>* out, std::string folder, std::string pattern,
                      bool recursive) {
    if (!folder.empty() && folder.back() != kSeparator) folder += kSeparator;
    if (pattern.empty()) pattern = "*.*";

    std::vector<std::string> names;
    if (!listEntries(folder, &names)) return;
    if (recursive) {
        for (const std::string& name : names) {
            if (name[0] != '.' && isRealFolder(folder + name)) {
                scanPresetFolder(out, folder + name, pattern, true);
            }
        }
    }
    for (const std::string& name : names) {
        if (matchesWildcard(name, pattern) && !isFolder(folder + name)) {
            out->push_back(folder + name);
        }
    }
}

}  // namespace lumora
