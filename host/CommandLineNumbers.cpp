#include "host/CommandLineNumbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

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

// The value the whole text spells, read without the locale; none when it
// lies beyond the type's range.
template <class Number, class... Format>
std::optional<Number> readWhole(const std::string& text, Format... format) {
    Number value{};
    const char* end = text.data() + text.size();
    const std::from_chars_result read = std::from_chars(text.data(), end, value, format...);
    if (read.ec != std::errc() || read.ptr != end) return std::nullopt;
    return value;
}

template <class... Format>
std::string written(double value, Format... format) {
    char text[400];  // a fixed double of the largest magnitude and a few decimals
    const std::to_chars_result done = std::to_chars(text, text + sizeof text, value, format...);
    return done.ec == std::errc() ? std::string(text, done.ptr) : std::string("?");
}

}  // namespace

std::optional<int64_t> wholeNumberIn(const std::string& text, int64_t lowest, int64_t highest,
                                     const std::string& what, std::string& error) {
    // Too many digits lie beyond the type, and so outside the range.
    const std::optional<int64_t> value =
        spellsDecimal(text, true) ? readWhole<int64_t>(text, 10) : std::nullopt;
    if (!value || *value < lowest || *value > highest) {
        error = what + " wants a whole number from " + std::to_string(lowest) + " to " +
                std::to_string(highest) + ": " + text;
        return std::nullopt;
    }
    return value;
}

std::optional<double> numberIn(const std::string& text, double lowest, double highest,
                               const std::string& what, std::string& error) {
    // Numbers beyond a double's range lie outside.
    const std::optional<double> value = spellsDecimal(text, false)
                                            ? readWhole<double>(text, std::chars_format::fixed)
                                            : std::nullopt;
    if (!value || !(*value >= lowest && *value <= highest)) {
        error = what + " wants a number from " + numberText(lowest) + " to " + numberText(highest) +
                ": " + text;
        return std::nullopt;
    }
    return value;
}

std::string fixedNumberText(double value, int decimals) {
    return written(value, std::chars_format::fixed, decimals);
}

std::string numberText(double value, int significantDigits) {
    if (!std::isfinite(value)) return written(value, std::chars_format::general);
    if (value == 0.0) return "0";
    // The decimals that hold the significant digits after the leading
    // zeros of a number under 1; none for a whole number that has them all.
    const int exponent = int(std::floor(std::log10(std::fabs(value))));
    std::string text =
        written(value, std::chars_format::fixed, std::max(0, significantDigits - 1 - exponent));
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

}  // namespace lumora
