#pragma once

#include <cstdint>

namespace lumora {

// The one-byte boolean of the signal and slot signatures of the views and the
// task model above them. Connections spell it out
// ("profileChanged(PXTask*,Bool,Bool,Bool,Bool,Bool)"), so it stays a named
// type of its own in those signatures.
typedef uint8_t Bool;

}  // namespace lumora
