#include "engine/ValueRefusal.h"

#include <cstdio>

namespace lumora {

std::string valueText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string indexedField(const std::string& name, int64_t index) {
    return name + "[" + std::to_string(index) + "]";
}

std::string notWithin(double minimum, double maximum) {
    return ", not within " + valueText(minimum) + ".." + valueText(maximum);
}

std::string refusedValue(const std::string& field, double value, const std::string& reason) {
    return field + " is " + valueText(value) + reason;
}

std::string refusedWholeValue(const std::string& field, int64_t value, const std::string& reason) {
    return field + " is " + std::to_string(value) + reason;
}

std::string refusedFlag(const std::string& field, int value) {
    return field + " is " + std::to_string(value) + ", not 0 or 1";
}

}  // namespace lumora
