#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumora {

// Every numeric option of both tools (lumora-host, lumora-testclip) is read
// with one of these two, in one spelling: decimal digits, an optional leading minus sign and (not
// for a whole number) one decimal point; no blanks, no hexadecimal, no exponent.
// The spelling is the same in every locale: a Qt application the tool or
// the library makes sets the process's locale from the environment, and a
// number read or written with the C library would follow it there.

// The number `text` spells when it is a whole number from lowest to highest;
// none otherwise, with error naming `what` and the range.
std::optional<int64_t> wholeNumberIn(const std::string& text, int64_t lowest, int64_t highest,
                                     const std::string& what, std::string& error);

// The number `text` spells when it is a finite number from lowest to
// highest; none otherwise (NaN, infinities and numbers out of range alike),
// with error naming `what` and the range.
std::optional<double> numberIn(const std::string& text, double lowest, double highest,
                               const std::string& what, std::string& error);

// Every number with a fraction that the tools print is written with one of
// these two, in the spelling the options read, in every locale: as printf's
// "%.*f" writes it in the C locale, and as its "%.*g" does but without an
// exponent (1e-05 is written 0.00001), trailing zeros of the fraction left out.
std::string fixedNumberText(double value, int decimals);
std::string numberText(double value, int significantDigits = 6);

}  // namespace lumora
