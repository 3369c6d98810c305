#pragma once

#include <string>

namespace lumora {

// The OpenCL probe of the device detection: decides, without creating any
// OpenCL object, whether the installed OpenCL driver may be used under the
// device policy, appending what it finds to the log (null: no log). The
// start-up's probe hooks guard it: preCheck may skip it, beforeLoad and
// afterLoad bracket the first contact with the driver so that a driver that
// takes the host down is skipped at the next start.
bool detectOpenCLDriver(std::string* log);

// The same probe with another library file in place of the system's
// OpenCL library (tests).
bool detectOpenCLDriverIn(const char* library, std::string* log);

}  // namespace lumora
