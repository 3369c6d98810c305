#include "engine/ValueRefusal.h"

#include <cstdio>
#include <cstdlib>

namespace lumora {

namespace {

// Six digits can round a stored float onto the end of the range it lies
// beyond ("2.5" for 2.5000002): such a value is given in full.
std::string refusedValueText(double value) {
    std::string text = valueText(value);
    const bool storedFloat = value == double(float(value));
    if (storedFloat && std::strtof(text.c_str(), nullptr) != float(value)) {
        char full[32];
        std::snprintf(full, sizeof full, "%.9g", value);
        text = full;
    }
    return text;
}

}  // namespace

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
    return field + " is " + refusedValueText(value) + reason;
}

std::string refusedWholeValue(const std::string& field, int64_t value, const std::string& reason) {
    return field + " is " + std::to_string(value) + reason;
}

std::string refusedFlag(const std::string& field, int value) {
    return field + " is " + std::to_string(value) + ", not 0 or 1";
}

}  // namespace lumora
