// The one door of every file read by name, and of every file a writer
// replaces: each kind of thing at a name that is not a regular file is
// refused by every way through the door with the same reason, naming its
// kind, before anything opens it.

#include "engine/foundation/RegularFile.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/TestRoot.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

fs::path testFolder() {
    const fs::path folder = testing_support::testTempRoot() / "RegularFile";
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TEST(RegularFileTest, EveryWayThroughTheDoorRefusesWhatIsNotARegularFileAlike) {
    const fs::path folder = testFolder();
    // A socket's name must fit sockaddr_un: a short one, reached by a link.
    const std::string socketPath =
        testing_support::socketPath("door-" + std::to_string(getpid())).string();
    fs::remove(socketPath);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Kind {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;  // empty: readable
    };
    const Kind kinds[] = {
        {"regular file", [](const fs::path& path) { std::ofstream(path) << "bytes"; }, ""},
        {"link to a regular file",
         [&](const fs::path& path) {
             std::ofstream(folder / "target") << "bytes";
             fs::create_symlink(folder / "target", path);
         },
         ""},
        {"folder", [](const fs::path& path) { fs::create_directory(path); }, "it is a folder"},
        {"FIFO no one writes", [](const fs::path& path) { mkfifo(path.c_str(), 0600); },
         "it is a FIFO, not a regular file"},
        {"socket", [&](const fs::path& path) { fs::create_symlink(socketPath, path); },
         "it is a socket, not a regular file"},
        {"character device", [](const fs::path& path) { fs::create_symlink("/dev/null", path); },
         "it is a character device, not a regular file"},
        {"dangling link", [](const fs::path& path) { fs::create_symlink("nowhere", path); },
         "it is a link to nowhere, which does not exist"},
        {"missing", [](const fs::path&) {}, std::strerror(ENOENT)},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const fs::path path = folder / "thing";
        fs::remove_all(path);
        kind.make(path);
        EXPECT_EQ(unreadableFileReason(path.string()), kind.reason);
        // A writer that replaces the file takes a name where nothing stands.
        EXPECT_EQ(unreplaceableFileReason(path.string()),
                  std::string(kind.name) == "missing" ? "" : kind.reason);
        std::string reason = "not set";
        const int descriptor = openRegularFile(path.string(), reason);
        EXPECT_EQ(reason, kind.reason);
        EXPECT_EQ(descriptor >= 0, kind.reason.empty());
        if (descriptor >= 0) close(descriptor);
        reason = "not set";
        std::FILE* stream = openRegularFileStream(path.string(), reason);
        EXPECT_EQ(reason, kind.reason);
        ASSERT_EQ(stream != nullptr, kind.reason.empty());
        if (stream != nullptr) {
            char bytes[8] = {};
            EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, stream), 5u);
            std::fclose(stream);
        }
    }
    close(listener);
    fs::remove(socketPath);
}

}  // namespace
}  // namespace lumora
