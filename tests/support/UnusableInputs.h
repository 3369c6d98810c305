#pragma once

// What a user may name where a reader wants a file, and what each reader
// must say about it: every kind of thing that is no regular file, and the
// files that break every bound a header or a file of its kind has. The
// tables of the readers' tests are made from these lists.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestRoot.h"

namespace lumora {
namespace testing_support {

struct UnusableInput {
    std::string what;            // the row's name
    std::filesystem::path path;  // the name given to the reader
    std::string reason;          // what the reader says stands there; empty: its own words
};

// The sizes of the generated files.
constexpr uintmax_t kLongWordBytes = uintmax_t{8} << 20;
constexpr uintmax_t kSparseFileBytes = uintmax_t{1} << 30;

// Each kind of thing at a name that is no regular file, in `folder`, named
// with `extension` (".dnp") where a name is made: a FIFO no one writes, a
// folder, a character device, a socket (at a short name, as a socket's
// name must be), a link to nothing and a link to a device that reads zeros without
// end. The devices are nodes of the test's own, with the numbers of
// /dev/null and /dev/zero, where it may make them (ownDevices), so that a
// writer that replaced one replaced only the test's; elsewhere they are
// the system's. The socket stays bound while the object lives.
class NotRegularFiles {
public:
    NotRegularFiles(const std::filesystem::path& folder, const std::string& extension)
        : socketPath_(socketPath("socket-" + std::to_string(::getpid()) + extension)) {
        namespace fs = std::filesystem;
        const fs::path fifo = folder / ("fifo" + extension);
        const fs::path directory = folder / ("folder" + extension);
        const fs::path dangling = folder / ("dangling" + extension);
        const fs::path zero = folder / ("zero" + extension);
        const fs::path nowhere = folder / "nowhere" / ("missing" + extension);
        const fs::path nullNode = folder / ("null-device" + extension);
        const fs::path zeroNode = folder / "zero-device";
        for (const fs::path& made : {fifo, directory, dangling, zero, nullNode, zeroNode})
            fs::remove_all(made);
        ::mkfifo(fifo.c_str(), 0600);
        fs::create_directories(directory);
        fs::create_symlink(nowhere, dangling);
        ownDevices_ = ::mknod(nullNode.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                      ::mknod(zeroNode.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
        fs::create_symlink(ownDevices_ ? zeroNode : fs::path("/dev/zero"), zero);
        fs::remove(socketPath_);
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        inputs_ = {
            {"FIFO", fifo, "it is a FIFO, not a regular file"},
            {"folder", directory, "it is a folder"},
            {"character device", ownDevices_ ? nullNode : fs::path("/dev/null"),
             "it is a character device, not a regular file"},
            {"socket", socketPath_, "it is a socket, not a regular file"},
            {"dangling link", dangling,
             "it is a link to " + nowhere.string() + ", which does not exist"},
            {"link to a zero device", zero, "it is a character device, not a regular file"},
        };
    }
    ~NotRegularFiles() {
        ::close(socket_);
        std::filesystem::remove(socketPath_);
    }
    NotRegularFiles(const NotRegularFiles&) = delete;
    NotRegularFiles& operator=(const NotRegularFiles&) = delete;

    const std::vector<UnusableInput>& inputs() const { return inputs_; }
    // Whether the devices are the test's own nodes.
    bool ownDevices() const { return ownDevices_; }
    // The rows a writer may meet: those of the system's devices left out.
    std::vector<UnusableInput> writableInputs() const {
        std::vector<UnusableInput> rows;
        for (const UnusableInput& input : inputs_) {
            if (ownDevices_ || input.reason.find("device") == std::string::npos)
                rows.push_back(input);
        }
        return rows;
    }

private:
    std::string socketPath_;
    bool ownDevices_ = false;
    int socket_ = -1;
    std::vector<UnusableInput> inputs_;
};

// Regular files that break a reader's bounds, in `folder`, named with
// `extension`: one long word (kLongWordBytes without a blank or a line
// break), `claim` (a header that claims a huge size on a tiny body, in the
// reader's format) and a sparse file of kSparseFileBytes zero bytes. Their
// reasons are the reader's own, so they are left empty here.
inline std::vector<UnusableInput> oversizedFiles(const std::filesystem::path& folder,
                                                 const std::string& extension,
                                                 const std::string& claim) {
    namespace fs = std::filesystem;
    const fs::path word = folder / ("word" + extension);
    const fs::path claimed = folder / ("claim" + extension);
    const fs::path sparse = folder / ("sparse" + extension);
    if (!fs::exists(word) || fs::file_size(word) != kLongWordBytes) {
        std::ofstream(word, std::ios::binary) << std::string(kLongWordBytes, 'w');
    }
    std::ofstream(claimed, std::ios::binary | std::ios::trunc) << claim;
    std::ofstream(sparse, std::ios::binary | std::ios::trunc);
    fs::resize_file(sparse, kSparseFileBytes);
    return {{"one long word", word, ""},
            {"a huge claim on a tiny body", claimed, ""},
            {"1 GB sparse file", sparse, ""}};
}

}  // namespace testing_support
}  // namespace lumora
