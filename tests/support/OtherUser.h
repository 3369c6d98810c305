#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace lumora {
namespace testing_support {

// Tests run as root, which may write anything: the cases of a user without
// those rights run as this one.
constexpr uid_t kOtherUser = 65534;

// Whether the other user can reach `path` through every folder above it. A
// checkout under a folder closed to others (as `mktemp -d` makes them)
// cannot be reached, and the other user's cases are skipped there.
inline bool otherUserCanReach(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        const bool dropped = setgroups(0, nullptr) == 0 &&
                             setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                             setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
        _exit(dropped && access(path.c_str(), F_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

inline std::string otherUserCannotReach(const std::string& path) {
    return "the other user cannot reach " + path + ": a folder above it is closed to others";
}

}  // namespace testing_support
}  // namespace lumora
