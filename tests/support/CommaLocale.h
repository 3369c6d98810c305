#pragma once

// A locale whose numbers have a decimal comma, for the tests of what is
// written and read the same in every locale. The machine may carry none, so
// it is built (from the system's locale sources) once into the tests' folder.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/TestFolder.h"

namespace lumora {
namespace testing_support {

// The name to set (LC_ALL or LC_NUMERIC) with LOCPATH at commaLocaleFolder().
constexpr const char* kCommaLocale = "de_DE";

// The folder to give as LOCPATH; empty when the locale cannot be built here.
// Built under a name of this process and moved into place whole, so that
// test programs running side by side never see half a locale.
inline std::filesystem::path commaLocaleFolder() {
    namespace fs = std::filesystem;
    const fs::path folder = testTempRoot() / "comma-locale";
    if (fs::exists(folder / kCommaLocale / "LC_NUMERIC")) return folder;
    const fs::path building = testTempRoot() / ("comma-locale." + std::to_string(getpid()));
    fs::remove_all(building);
    fs::create_directories(building);
    // An 8-bit character set builds in a fraction of UTF-8's time.
    const std::string command = "localedef -i de_DE -c -f ISO-8859-1 '" +
                                (building / kCommaLocale).string() + "' >/dev/null 2>&1";
    std::system(command.c_str());
    std::error_code ignored;
    if (fs::exists(building / kCommaLocale / "LC_NUMERIC")) fs::rename(building, folder, ignored);
    fs::remove_all(building, ignored);
    return fs::exists(folder / kCommaLocale / "LC_NUMERIC") ? folder : fs::path();
}

}  // namespace testing_support
}  // namespace lumora
