#pragma once

#include <QString>
#include <string>

namespace lumora {

// Guards the host against an OpenCL driver that crashed it before: the
// setting "LastOpenCLInitSuccess" is false while a probe runs, so a host that
// dies inside the driver leaves it false and the next start-up skips OpenCL.
// Installed into the GPU layer's OpenCL probe at start-up.

// The folder of the system's OpenCL vendor files, where an AMD driver
// registers itself; settable for tests.
void setOpenClVendorFolder(const QString& folder);
QString openClVendorFolder();

// Appends its messages to log when given. False: skip OpenCL.
bool openClPreCheck(std::string* log);
void markOpenClAttempt();
void markOpenClSurvived();

// The guard key in the user settings store (true when absent).
bool readLastOpenCLInitSuccess();
void writeLastOpenCLInitSuccess(bool value);

void installOpenClProbeHooks();

}  // namespace lumora
