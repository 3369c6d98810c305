// The plug-in library named by a path: what is not a regular file is
// refused before the dynamic linker opens it (it would wait on a FIFO and
// read a device), naming the file and its kind.

#include "host/PluginLibrary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "HostToolRun.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

TEST(PluginLibraryTest, APathThatIsNotARegularFileIsRefusedBeforeItIsOpened) {
    const fs::path folder = freshTestFolder("PluginLibrary");
    struct Kind {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    const Kind kinds[] = {
        {"folder", [](const fs::path& path) { fs::create_directory(path); }, "it is a folder"},
        {"FIFO no one writes", [](const fs::path& path) { mkfifo(path.c_str(), 0600); },
         "it is a FIFO, not a regular file"},
        {"character device", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
         "it is a character device, not a regular file"},
        {"dangling link", [](const fs::path& path) { fs::create_symlink("nowhere", path); },
         "it is a link to nowhere, which does not exist"},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const fs::path path = folder / "liblumora.so";
        fs::remove_all(path);
        kind.make(path);
        try {
            PluginLibrary library(path.string());
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "cannot load the plug-in " + path.string() + ": " + kind.reason);
        }
    }
}

}  // namespace
}  // namespace lumora
