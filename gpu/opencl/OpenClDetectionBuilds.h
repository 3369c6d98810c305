#pragma once

namespace lumora {

// Whether device detection makes each OpenCL device's programs (from the
// kept binary, else from source once), so that it refuses a device whose
// programs do not build and leaves the binaries for the contexts that
// follow. On by default. A process that detects only to number the devices
// for another one turns it off: its builds would be thrown away, and each
// device then passes on the program images at hand for it instead.
bool openClDetectionBuildsPrograms();
void setOpenClDetectionBuildsPrograms(bool builds);

}  // namespace lumora
