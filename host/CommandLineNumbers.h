#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumora {

// Every numeric option of both tools (lumora-host, lumora-testclip) is read
// with one of these two, in one spelling: decimal digits, an optional leading minus sign and (not
// for a whole number) one decimal point; no blanks, no hexadecimal, no exponent.

// The number `text` spells when it is a whole number from lowest to highest;
// none otherwise, with error naming `what` and the range.
std::optional<int64_t> wholeNumberIn(const std::string& text, int64_t lowest, int64_t highest,
                                     const std::string& what, std::string& error);

// The number `text` spells when it is a finite number from lowest to
// highest; none otherwise (NaN, infinities and numbers out of range alike),
// with error naming `what` and the range.
std::optional<double> numberIn(const std::string& text, double lowest, double highest,
                               const std::string& what, std::string& error);

}  // namespace lumora
