#pragma once

// Where the tests keep their files.

#include <sys/un.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lumora {
namespace testing_support {

// The root of the tests' files: the one the test command makes for its run
// (LUMORA_TEST_TMP), else the build's own. Never the system's temporary
// folder: runs of other checkouts on the machine would meet the same names
// there, and what a run leaves would stay.
inline std::filesystem::path testTempRoot() {
    const char* root = std::getenv("LUMORA_TEST_TMP");
    return root != nullptr && *root != '\0' ? std::filesystem::path(root)
                                            : std::filesystem::path(LUMORA_TEST_TMP_DEFAULT);
}

// A name for a socket a test binds: in the root, where the whole name fits
// a socket's address; else, the root being too deep, in the system's
// temporary folder (the test command's runs give a root where it fits).
inline std::filesystem::path socketPath(const std::string& name) {
    const std::filesystem::path inRoot = testTempRoot() / name;
    return inRoot.string().size() < sizeof(sockaddr_un::sun_path)
               ? inRoot
               : std::filesystem::temp_directory_path() / name;
}

}  // namespace testing_support
}  // namespace lumora
