#pragma once

#include <limits.h>
#include <stdint.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumora {

// A frame file pattern: one integer conversion such as %d or %04d, and any
// other '%' doubled ("frame_%04d.ppm").
bool isFramePattern(const std::string& pattern);
// The pattern's text with "%%" as "%".
std::string unescapePercent(const std::string& text);
// Position of the number's conversion (the '%' of "%04d"), skipping "%%";
// npos when there is none.
size_t conversionStart(const std::string& pattern);

// A field this wide already makes a path longer than the system takes: a
// wider one is read as this wide, so that no width asked for makes a name
// that cannot be held.
constexpr size_t kWidestFrameField = PATH_MAX;

// The number's conversion as the pattern's digits ask for it.
struct FrameField {
    size_t start = std::string::npos;  // the '%'; npos when there is none
    size_t end = 0;                    // past the 'd' (or the digits)
    size_t width = 0;                  // the least width, at most kWidestFrameField
    bool zeroPadded = false;           // %0Nd rather than %Nd
};
FrameField frameField(const std::string& pattern);

// The name of frame `number`, spelled as printf spells it, whole however
// long, but for a field wider than kWidestFrameField (see there).
std::string numberedPath(const std::string& pattern, int32_t number);
// Why the names the pattern makes for the numbers from `first` to `last`
// (the frames a run reads or writes) could not serve as frame files: one
// too long for a file name or a path (the writer's words), or not different
// from frame to frame (no conversion); empty when they can. No name is
// judged when `last` is below `first`.
std::string framePatternFault(const std::string& pattern, int32_t first, int32_t last = INT32_MAX);

}  // namespace lumora
