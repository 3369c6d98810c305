#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

// A variable of the environment Qt will read, nothing where it is unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
// The process's own environment.
std::optional<std::string> processEnvironment(const char* name);
// The value, empty where the variable is unset (as Qt reads most of them).
std::string valueOf(const EnvironmentReader& environment, const char* name);
// "NAME=value", or "NAME unset".
std::string variableText(const EnvironmentReader& environment, const char* name);

// One entry of the platform list Qt walks when it makes its application:
// the name as Qt matches it against its plugins' keys (lower-cased) and the
// arguments after it (":"-separated).
struct QtPlatformEntry {
    std::string name;
    std::vector<std::string> arguments;
    bool operator==(const QtPlatformEntry& o) const {
        return name == o.name && arguments == o.arguments;
    }
};

// The list Qt 5.15, as built here, tries in its order: QT_QPA_PLATFORM
// when it is not empty; otherwise xcb, or wayland for XDG_SESSION_TYPE
// "wayland" (spelled so, whatever the desktop) with xcb behind it. The
// list is split at ';' and every entry kept, an empty one included (it
// matches no plugin). No -platform argument reaches Qt: the application
// is made with no arguments.
std::vector<QtPlatformEntry> qtPlatformList(const EnvironmentReader& environment);

// The variables the list was read from, as "QT_QPA_PLATFORM=xcb" or
// "QT_QPA_PLATFORM unset, XDG_SESSION_TYPE=wayland".
std::string qtPlatformListSource(const EnvironmentReader& environment);

}  // namespace lumora
