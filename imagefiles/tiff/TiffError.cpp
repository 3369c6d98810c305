/*
 * Builds the library's exceptions, storing null texts as empty strings, which std::string could
 * not be constructed from.
 */
#include "imagefiles/tiff/TiffError.h"

#include <cstdarg>
#include <cstdio>

namespace lumora {

TiffError::TiffError(int32_t code, const char* message, const char* context, int32_t value)
    : code(code), value(value), context(context ? context : ""), message(message ? message : "") {}

TiffError::TiffError(int32_t code, const std::string& message, const char* context, int32_t value)
    : TiffError(code, message.c_str(), context, value) {}

// The message is cut to 511 characters; context and value keep their defaults.
void throwTiffError(int32_t code, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw TiffError(code, text);
}

}  // namespace lumora
