#pragma once

#include <string>

namespace lumora {

// Replaceable functions the OpenCL probe calls, in this order: preCheck with
// the GPU detection log (false: skip OpenCL), beforeLoad just before the
// OpenCL driver library is loaded, afterLoad once that attempt is over
// whatever its outcome. A null entry does nothing (preCheck then allows the
// probe). The plug-in shell installs a guard against a driver that crashed
// the host before.
struct OpenClProbeHooks {
    bool (*preCheck)(std::string* log) = nullptr;
    void (*beforeLoad)() = nullptr;
    void (*afterLoad)() = nullptr;
};

void setOpenClProbeHooks(const OpenClProbeHooks& hooks);
OpenClProbeHooks openClProbeHooks();

}  // namespace lumora
