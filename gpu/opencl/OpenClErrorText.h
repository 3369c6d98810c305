#pragma once

#include <cstdint>

namespace lumora {

// The name of an OpenCL 1.2 result code ("CL_INVALID_MEM_OBJECT" for -38);
// "Unknown OpenCL error" for a code without one. Never null.
const char* openClErrorText(int16_t code);

}  // namespace lumora
