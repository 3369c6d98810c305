#include "engine/foundation/ErrorLog.h"

#include <cstdio>
#include <cstring>

#include "platform/ErrorConsole.h"
#include "platform/FatalMessageBox.h"

namespace lumora {

namespace {

constexpr size_t kLogLineCapacity = 1024;
constexpr size_t kBoxTextCapacity = 1024;

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

bool hasLocation(const char* function, int64_t line) {
    return function != nullptr && line >= 0;
}

}  // namespace

void logError(const char* message, const char* function, int64_t line) {
    char text[kLogLineCapacity];
    if (hasLocation(function, line)) {
        std::snprintf(text, sizeof text, "Line: %lld, Function: %s, Error: %s\n",
                      static_cast<long long>(line), function, orEmpty(message));
    } else {
        std::snprintf(text, sizeof text, "%s\n", orEmpty(message));
    }
    // A cut line keeps its line break so that the next line starts on its own.
    size_t length = std::strlen(text);
    if (length == sizeof text - 1) text[length - 1] = '\n';
    writeToErrorConsole(text, length);
}

void showErrorBox(const char* caption, const char* message, const char* function, int64_t line) {
    // A fixed buffer: this also reports allocation failures.
    char text[kBoxTextCapacity];
    if (hasLocation(function, line)) {
        std::snprintf(text, sizeof text, "Line: %lld\nFunc: %s\nError: %s",
                      static_cast<long long>(line), function, orEmpty(message));
    } else {
        std::snprintf(text, sizeof text, "%s\n", orEmpty(message));
    }
    showFatalMessageBox(caption, text);
}

}  // namespace lumora
