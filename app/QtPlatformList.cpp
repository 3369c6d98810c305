#include "app/QtPlatformList.h"

#include <cstdlib>

namespace lumora {

namespace {

// Qt's built-in platform, the last one it falls back to.
constexpr const char* kDefaultPlatform = "xcb";

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

// Qt lower-cases the name before it matches it. Only ASCII letters are
// changed here: every plugin's key is ASCII, so a name with other letters
// matches none either way, and a message shows it as the user wrote it.
std::string lowerCased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

// The list without QT_QPA_PLATFORM: only the exact session type "x11" or
// "wayland" counts, and the default stays as the fallback.
std::string sessionPlatforms(const std::string& sessionType) {
    if (sessionType == "wayland") return std::string("wayland;") + kDefaultPlatform;
    return kDefaultPlatform;
}

}  // namespace

std::optional<std::string> processEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string valueOf(const EnvironmentReader& environment, const char* name) {
    return environment(name).value_or("");
}

std::string variableText(const EnvironmentReader& environment, const char* name) {
    const std::optional<std::string> value = environment(name);
    return std::string(name) + (value ? "=" + *value : " unset");
}

std::vector<QtPlatformEntry> qtPlatformList(const EnvironmentReader& environment) {
    std::string names = valueOf(environment, "QT_QPA_PLATFORM");
    if (names.empty()) names = sessionPlatforms(valueOf(environment, "XDG_SESSION_TYPE"));
    std::vector<QtPlatformEntry> entries;
    for (const std::string& entry : splitAt(names, ';')) {
        std::vector<std::string> words = splitAt(entry, ':');
        QtPlatformEntry platform{lowerCased(words.front()), {}};
        platform.arguments.assign(words.begin() + 1, words.end());
        entries.push_back(platform);
    }
    return entries;
}

std::string qtPlatformListSource(const EnvironmentReader& environment) {
    const std::string platform = variableText(environment, "QT_QPA_PLATFORM");
    if (!valueOf(environment, "QT_QPA_PLATFORM").empty()) return platform;
    return platform + ", " + variableText(environment, "XDG_SESSION_TYPE");
}

}  // namespace lumora
