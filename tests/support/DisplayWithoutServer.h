#pragma once

#include <filesystem>
#include <string>

namespace lumora {
namespace testing_support {

// A display name (":N") at which no X server of this machine listens: no
// socket and no lock file of a server with that number.
inline std::string displayWithoutServer() {
    for (int number = 590;; ++number) {
        const std::string n = std::to_string(number);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + n) &&
            !std::filesystem::exists("/tmp/.X" + n + "-lock")) {
            return ":" + n;
        }
    }
}

}  // namespace testing_support
}  // namespace lumora
