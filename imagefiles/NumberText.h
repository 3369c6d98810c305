#pragma once

#include <string>

namespace lumora {

// The decimal text of value as "%i" formats it.
std::string intToString(int value);

// "%#.*f" with the given precision (always with a decimal point: 72 with
// precision 2 gives "72.00"); precision 0 truncates towards zero and prints
// the whole number with "%i".
std::string floatToText(float value, int precision);

}  // namespace lumora
