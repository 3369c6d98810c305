#pragma once

// What may stand at a settings store's name when a writer comes to it: the
// rows of the tables that hold every settings writer to one rule. A row is
// made in two folders of its own: the store's folder, which holds the name,
// and a folder elsewhere, which holds what a link at the name leads to. Its
// device nodes are its own, made with mknod: a writer that replaced one
// would replace only a node of the test's, never the system's.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestRoot.h"

namespace lumora {
namespace testing_support {

struct StoreTarget {
    const char* what;
    // Refused by every writer; else written as before (a regular file, or
    // a link the user made to one elsewhere).
    bool refused;
    // The settings-file door already passes it over when the store is
    // opened on it; else only the writers meet it.
    bool passedOverAtOpening;
    // Makes the row at `name`, whatever a link there leads to in
    // `elsewhere`: the reason the writers give (empty for a row written as
    // before), or nothing when the row cannot be made here (a device node
    // without the right to make one).
    std::function<std::optional<std::string>(const std::filesystem::path& name,
                                             const std::filesystem::path& elsewhere)>
        make;
};

namespace store_targets {

namespace fs = std::filesystem;
using Made = std::optional<std::string>;

inline const char kFifo[] = "it is a FIFO, not a regular file";
inline const char kDevice[] = "it is a character device, not a regular file";
inline const char kFolder[] = "it is a folder";

inline bool makeFifo(const fs::path& path) {
    return ::mkfifo(path.c_str(), 0600) == 0;
}

// A character device of the row's own with the null device's numbers.
inline bool makeDevice(const fs::path& path) {
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

inline bool makeFolder(const fs::path& path) {
    return fs::create_directory(path);
}

// A socket file, which stays when its descriptor is closed.
inline bool makeSocket(const fs::path& path) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool bound =
        ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return bound;
}

inline void writeStore(const fs::path& path) {
    std::ofstream(path) << "[General]\nKept=1\n";
}

// `make` at the name itself.
inline Made at(const fs::path& name, bool (*make)(const fs::path&), const char* reason) {
    return make(name) ? Made(reason) : std::nullopt;
}

// A link at the name to `target`, made by `make` first.
inline Made linkTo(const fs::path& name, const fs::path& target, bool (*make)(const fs::path&),
                   const std::string& reason) {
    if (!make(target)) return std::nullopt;
    fs::create_symlink(target, name);
    return reason;
}

}  // namespace store_targets

// Every row: a FIFO, a character device and a folder, each at the name and
// through a link to one elsewhere; a link to a socket, a link that leads
// nowhere, a FIFO where the store's lock file goes; a link to a regular
// file elsewhere and a regular file, written as before. A socket is made
// in the temporary folder (its name must be short) and removed with the
// object.
class StoreTargets {
public:
    StoreTargets() {
        namespace fs = std::filesystem;
        using namespace store_targets;
        rows_ = {
            {"FIFO", true, true,
             [](const fs::path& name, const fs::path&) { return at(name, makeFifo, kFifo); }},
            {"link to a FIFO elsewhere", true, true,
             [](const fs::path& name, const fs::path& elsewhere) {
                 return linkTo(name, elsewhere / "fifo", makeFifo, kFifo);
             }},
            {"character device", true, true,
             [](const fs::path& name, const fs::path&) { return at(name, makeDevice, kDevice); }},
            {"link to a character device elsewhere", true, true,
             [](const fs::path& name, const fs::path& elsewhere) {
                 return linkTo(name, elsewhere / "device", makeDevice, kDevice);
             }},
            {"link to a socket", true, true,
             [this](const fs::path& name, const fs::path&) {
                 const fs::path socket = socketPath("store-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(sockets_.size()));
                 fs::remove(socket);
                 sockets_.push_back(socket);
                 return linkTo(name, socket, makeSocket, "it is a socket, not a regular file");
             }},
            {"folder", true, true,
             [](const fs::path& name, const fs::path&) { return at(name, makeFolder, kFolder); }},
            {"link to a folder elsewhere", true, true,
             [](const fs::path& name, const fs::path& elsewhere) {
                 return linkTo(name, elsewhere / "folder", makeFolder, kFolder);
             }},
            {"link that leads nowhere", true, true,
             [](const fs::path& name, const fs::path& elsewhere) -> Made {
                 const fs::path missing = elsewhere / "missing.conf";
                 fs::create_symlink(missing, name);
                 return "it is a link to " + missing.string() + ", which does not exist";
             }},
            {"FIFO at the lock file's name", true, false,
             [](const fs::path& name, const fs::path&) -> Made {
                 writeStore(name);
                 const fs::path lock = name.string() + ".lock";
                 if (!makeFifo(lock)) return std::nullopt;
                 return "its lock file " + lock.string() + " is a FIFO, not a regular file";
             }},
            {"link to a regular file elsewhere", false, false,
             [](const fs::path& name, const fs::path& elsewhere) -> Made {
                 writeStore(elsewhere / "kept.conf");
                 fs::create_symlink(elsewhere / "kept.conf", name);
                 return std::string();
             }},
            {"regular file", false, false,
             [](const fs::path& name, const fs::path&) -> Made {
                 writeStore(name);
                 return std::string();
             }},
        };
    }
    ~StoreTargets() {
        for (const std::filesystem::path& socket : sockets_) ::unlink(socket.c_str());
    }
    StoreTargets(const StoreTargets&) = delete;
    StoreTargets& operator=(const StoreTargets&) = delete;

    const std::vector<StoreTarget>& rows() const { return rows_; }

private:
    std::vector<StoreTarget> rows_;
    std::vector<std::filesystem::path> sockets_;
};

// Removes the socket a row made through a link at `name` in a process of
// its own, whose StoreTargets never ends to remove it.
inline void removeRowSocket(const std::filesystem::path& name) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(name, error);
    if (!error && target.parent_path() == socketPath("store-").parent_path() &&
        target.filename().string().rfind("store-", 0) == 0 &&
        std::filesystem::is_socket(target, error))
        std::filesystem::remove(target, error);
}

// What stands at `path` and where its links lead: the kind and inode of
// each, as lstat and stat see them. A thing replaced, even by one of its
// kind, stands otherwise.
inline std::string standingOf(const std::filesystem::path& path) {
    struct stat link {
    }, target{};
    const bool named = ::lstat(path.c_str(), &link) == 0;
    const bool reached = ::stat(path.c_str(), &target) == 0;
    auto text = [](bool there, const struct stat& info) {
        return there ? std::to_string(info.st_mode & S_IFMT) + ":" + std::to_string(info.st_ino)
                     : std::string("none");
    };
    return text(named, link) + " -> " + text(reached, target);
}

// Every name under `folder` with what stands there (standingOf), links not
// followed, in order: a thing replaced, left behind or made changes it.
inline std::vector<std::string> treeOf(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> tree;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        tree.push_back(entry->path().lexically_relative(folder).string() + " " +
                       standingOf(entry->path()));
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

}  // namespace testing_support
}  // namespace lumora
