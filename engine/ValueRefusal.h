#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// The one wording of a stored value that a reader refuses, shared by the
// judgements of noise profiles and of filter settings, so that a profile, a
// preset and a host's block name a field and its value alike:
// "filter setting noiseLevels[2] is nan, not within 0..2.5".

// A value as the refusals print it ("%g": nan, inf, 1e+30).
std::string valueText(double value);
// "name[index]".
std::string indexedField(const std::string& name, int64_t index);
// ", not within minimum..maximum".
std::string notWithin(double minimum, double maximum);
// "field is value" followed by the reason (may be empty); a float value
// "%g" would show as another float is given with nine digits (2.50000024).
std::string refusedValue(const std::string& field, double value, const std::string& reason = {});
// "field is value" for a whole number, followed by the reason (may be empty).
std::string refusedWholeValue(const std::string& field, int64_t value,
                              const std::string& reason = {});
// "field is value, not 0 or 1".
std::string refusedFlag(const std::string& field, int value);

}  // namespace lumora
