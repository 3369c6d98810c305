#include "host/FramePattern.h"

#include <algorithm>
#include <cctype>

#include "engine/foundation/WriteDestination.h"

namespace lumora {

namespace {

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The number as printf's %d spells it in a field of `width`.
std::string spelledNumber(int32_t number, const FrameField& field) {
    const bool negative = number < 0;
    const std::string digits = std::to_string(negative ? -int64_t(number) : int64_t(number));
    const size_t length = digits.size() + (negative ? 1 : 0);
    const size_t padding = field.width > length ? field.width - length : 0;
    const std::string sign = negative ? "-" : "";
    if (field.zeroPadded) return sign + std::string(padding, '0') + digits;
    return std::string(padding, ' ') + sign + digits;
}

}  // namespace

bool isFramePattern(const std::string& pattern) {
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (++i < pattern.size() && pattern[i] == '%') continue;
        while (i < pattern.size() && isDigit(pattern[i])) ++i;
        if (i >= pattern.size() || pattern[i] != 'd') return false;
        ++conversions;
    }
    return conversions == 1;
}

std::string unescapePercent(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        plain += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return plain;
}

size_t conversionStart(const std::string& pattern) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        return i;
    }
    return std::string::npos;
}

// The width is read digit by digit and held at the cap: any count of
// digits is read in one pass, and no sum can overflow.
FrameField frameField(const std::string& pattern) {
    FrameField field;
    field.start = conversionStart(pattern);
    if (field.start == std::string::npos) return field;
    size_t i = field.start + 1;
    for (; i < pattern.size() && pattern[i] == '0'; ++i) field.zeroPadded = true;
    for (; i < pattern.size() && isDigit(pattern[i]); ++i) {
        field.width = std::min(field.width * 10 + size_t(pattern[i] - '0'), kWidestFrameField);
    }
    field.end = i < pattern.size() && pattern[i] == 'd' ? i + 1 : i;
    return field;
}

std::string numberedPath(const std::string& pattern, int32_t number) {
    const FrameField field = frameField(pattern);
    if (field.start == std::string::npos) return unescapePercent(pattern);
    return unescapePercent(pattern.substr(0, field.start)) + spelledNumber(number, field) +
           unescapePercent(pattern.substr(field.end));
}

std::string framePatternFault(const std::string& pattern, int32_t first, int32_t last) {
    // A number is never spelled shorter than a smaller one: the longest
    // names are those of the first and the last number. The writer's limits
    // are the system's (FileWriter).
    for (int32_t number : {first, last}) {
        if (last < first) break;
        const std::string fault = nameLengthFault(numberedPath(pattern, number));
        if (!fault.empty()) return "its names would be " + fault;
    }
    if (conversionStart(pattern) == std::string::npos) {
        return "its names would not differ from frame to frame";
    }
    return {};
}

}  // namespace lumora
