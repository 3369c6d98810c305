#include "host/CommandLineNumbers.h"

#include <cstdio>
#include <cstdlib>

namespace lumora {

namespace {

// The one spelling of a number on the command line: decimal digits with an
// optional minus sign and, for a number that need not be whole, one decimal
// point; nothing else, blanks included (strtod alone would take " 5",
// "0x10" and "1e1").
bool spellsDecimal(const std::string& text, bool whole) {
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            ++digits;
        } else if (text[i] == '.' && !whole && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits > 0;
}

}  // namespace

std::optional<int64_t> wholeNumberIn(const std::string& text, int64_t lowest, int64_t highest,
                                     const std::string& what, std::string& error) {
    // Too many digits overflow to the type's end, which lies outside.
    const long long value = spellsDecimal(text, true) ? std::strtoll(text.c_str(), nullptr, 10) : 0;
    if (!spellsDecimal(text, true) || value < lowest || value > highest) {
        error = what + " wants a whole number from " + std::to_string(lowest) + " to " +
                std::to_string(highest) + ": " + text;
        return std::nullopt;
    }
    return value;
}

std::optional<double> numberIn(const std::string& text, double lowest, double highest,
                               const std::string& what, std::string& error) {
    const double value = spellsDecimal(text, false) ? std::strtod(text.c_str(), nullptr) : 0.0;
    // Overflows are infinities, which lie outside.
    if (!spellsDecimal(text, false) || !(value >= lowest && value <= highest)) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", lowest, highest);
        error = what + " wants a number from " + range + ": " + text;
        return std::nullopt;
    }
    return value;
}

}  // namespace lumora
