#pragma once

// The places where a link to a file of the writer's (root, as the tests
// run) may stand, by the link's owner and the folder's owner and mode, and
// whether the kernel's protected-symlinks rule follows the link there: the
// rows of the tables that hold every writer of the system to that rule.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/OtherUser.h"

namespace lumora {
namespace testing_support {

struct LinkPlace {
    const char* name;
    uid_t linkOwner;
    uid_t folderOwner;
    mode_t folderMode;
    bool followed;
};

inline constexpr LinkPlace kLinkPlaces[] = {
    {"another user's link in a shared folder", kOtherUser, 0, 01777, false},
    {"the user's own link in a shared folder", 0, 0, 01777, true},
    {"another user's link in the user's own folder", kOtherUser, 0, 0755, true},
    {"a link of the shared folder's owner", kOtherUser, kOtherUser, 01777, true},
};

// The writer's words for the link it does not follow.
inline std::string refusedLinkText() {
    return "it is a link of user nobody in a shared folder (sticky and writable by all): not "
           "followed";
}

// Makes `folder` as the place has it, with `link` in it leading to
// `target`.
inline void plantLink(const LinkPlace& place, const std::filesystem::path& folder,
                      const std::string& link, const std::filesystem::path& target) {
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), place.folderOwner, place.folderOwner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), place.folderMode), 0);
    std::filesystem::create_symlink(target, folder / link);
    ASSERT_EQ(::lchown((folder / link).c_str(), place.linkOwner, place.linkOwner), 0);
}

// The names under `folder`, links as links: a temporary file left, or a
// file written where none should be, changes them.
inline std::vector<std::string> namesUnder(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testing_support
}  // namespace lumora
