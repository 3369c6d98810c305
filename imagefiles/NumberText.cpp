#include "imagefiles/NumberText.h"

#include <cstdio>

#include "imagefiles/FloatToInt.h"

namespace lumora {

std::string intToString(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%i", value);
    return text;
}

std::string floatToText(float value, int precision) {
    if (precision == 0) return intToString(truncateToInt32(value));
    // Large values and precisions make long texts: size the text first.
    int length = std::snprintf(nullptr, 0, "%#.*f", precision, static_cast<double>(value));
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%#.*f", precision, static_cast<double>(value));
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace lumora
