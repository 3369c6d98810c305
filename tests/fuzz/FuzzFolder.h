#pragma once

// The folder a fuzz target keeps the files it makes in.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/TestRoot.h"

namespace lumora {
namespace fuzz {

// One folder per process under the tests' root, named after the target and
// removed when the process ends, so that neither a parallel run nor a later
// one meets what this one made.
inline const std::filesystem::path& fuzzFolder(const char* target) {
    struct Folder {
        std::filesystem::path path;
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder{[target] {
        const std::filesystem::path made = testing_support::testTempRoot() /
                                           (std::string(target) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        return std::filesystem::canonical(made);
    }()};
    return folder.path;
}

}  // namespace fuzz
}  // namespace lumora
