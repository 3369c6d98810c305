#pragma once

#include <string>

namespace lumora {

// The CUDA driver probe of the device detection: loads the driver library,
// initialises it and checks its version (4.0 or newer), appending what it
// finds to the log (null: no log). True when CUDA devices may be enumerated.
bool detectCUDADriver(std::string* log);

}  // namespace lumora
