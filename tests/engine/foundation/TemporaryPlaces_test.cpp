// The one rule for the folders a run puts its own files in: every kind of
// name a variable may hold, judged as a shared temporary folder and as the
// user's own runtime folder, as root and (where it matters) as another user.

#include "engine/foundation/TemporaryPlaces.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/OtherUser.h"
#include "tests/support/TestFolder.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing_support::kOtherUser;

struct Case {
    const char* name;
    const char* path;  // below the test's folder
    uid_t user;        // who judges
    const char* shared;
    const char* own;
};

// The fault as `user` judges it, in a child that runs as that user.
std::string faultAs(uid_t user, const std::string& path, FolderSharing sharing) {
    if (user == 0) return temporaryFolderFault(path, sharing);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 &&
                             ::setresuid(user, user, user) == 0;
        const std::string fault = dropped ? temporaryFolderFault(path, sharing) : "not dropped";
        (void)!::write(pipeFds[1], fault.data(), fault.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string fault;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) fault.append(buffer, n);
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    return fault;
}

TEST(TemporaryPlacesTest, EveryKindOfFolderIsJudgedAsSharedAndAsTheUsersOwn) {
    const fs::path folder = testing_support::freshTestFolder("TemporaryPlaces");
    fs::permissions(folder, fs::perms::all);
    auto made = [&](const char* name, mode_t mode, uid_t owner) {
        const fs::path path = folder / name;
        fs::create_directory(path);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    };
    made("own0700", 0700, 0);
    made("own0755", 0755, 0);
    made("own1777", 01777, 0);
    made("others0700", 0700, kOtherUser);
    made("ro0700", 0700, 0);
    std::ofstream(folder / "file") << "x";
    fs::create_directory_symlink(folder / "own0700", folder / "link");
    const bool readOnly = ::mount((folder / "ro0700").c_str(), (folder / "ro0700").c_str(), nullptr,
                                  MS_BIND, nullptr) == 0 &&
                          ::mount(nullptr, (folder / "ro0700").c_str(), nullptr,
                                  MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    const char* open = "open to other users (mode 0755, where 0700 is wanted)";
    std::vector<Case> cases = {
        {"a folder of the user's, 0700", "own0700", 0, "", ""},
        {"a folder of the user's, 0755", "own0755", 0, "", open},
        {"a shared folder, 1777", "own1777", 0, "",
         "open to other users (mode 1777, where 0700 is wanted)"},
        {"another user's folder", "others0700", 0, "", "owned by another user"},
        {"a missing folder", "missing", 0, "No such file or directory",
         "No such file or directory"},
        {"a file", "file", 0, "not a folder", "not a folder"},
        {"a name below a file", "file/x", 0, "Not a directory", "Not a directory"},
        {"a link to a good folder", "link", 0, "", "a link, not a folder"},
        {"root's folder, for another user", "own0700", kOtherUser, "Permission denied",
         "owned by another user"},
        {"root's shared folder, for another user", "own1777", kOtherUser, "",
         "owned by another user"},
    };
    if (readOnly) {
        cases.push_back({"a folder on a read-only mount", "ro0700", 0, "Read-only file system",
                         "Read-only file system"});
    }
    const bool reach = testing_support::otherUserCanReach(folder.string());
    for (const Case& c : cases) {
        if (c.user != 0 && !reach) continue;
        SCOPED_TRACE(c.name);
        const std::string path = (folder / c.path).string();
        EXPECT_EQ(faultAs(c.user, path, FolderSharing::Shared), c.shared);
        EXPECT_EQ(faultAs(c.user, path, FolderSharing::UsersOwn), c.own);
    }
    if (readOnly) ::umount2((folder / "ro0700").c_str(), MNT_DETACH);
    if (!reach) GTEST_SKIP() << testing_support::otherUserCannotReach(folder.string());
}

// The variables: an unset or empty one is not set; TMPDIR is followed by
// /tmp, which stands for it.
TEST(TemporaryPlacesTest, TheVariablesNameTheirPlaces) {
    const fs::path folder = testing_support::freshTestFolder("TemporaryPlaces");
    const char* saved[] = {std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR")};
    const std::string savedRuntime = saved[0] ? saved[0] : "";
    const std::string savedTemp = saved[1] ? saved[1] : "";
    for (const char* value : {"", "unset"}) {
        if (std::string(value) == "unset") {
            unsetenv("XDG_RUNTIME_DIR");
            unsetenv("TMPDIR");
        } else {
            setenv("XDG_RUNTIME_DIR", value, 1);
            setenv("TMPDIR", value, 1);
        }
        EXPECT_EQ(runtimePlace().described(), "XDG_RUNTIME_DIR: not set");
        ASSERT_EQ(temporaryPlaces().size(), 1u);
        EXPECT_EQ(temporaryPlaces()[0].folder, "/tmp");
    }
    const std::string missing = (folder / "missing").string();
    setenv("XDG_RUNTIME_DIR", missing.c_str(), 1);
    setenv("TMPDIR", missing.c_str(), 1);
    EXPECT_EQ(runtimePlace().described(),
              "XDG_RUNTIME_DIR=" + missing + ": No such file or directory");
    ASSERT_EQ(temporaryPlaces().size(), 2u);
    EXPECT_EQ(temporaryPlaces()[0].described(),
              "TMPDIR=" + missing + ": No such file or directory");
    EXPECT_EQ(temporaryPlaces()[1].folder, "/tmp");
    saved[0] ? setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
    saved[1] ? setenv("TMPDIR", savedTemp.c_str(), 1) : unsetenv("TMPDIR");
}

}  // namespace
}  // namespace lumora
