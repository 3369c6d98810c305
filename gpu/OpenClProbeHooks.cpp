#include "gpu/OpenClProbeHooks.h"

namespace lumora {

namespace {
// Written by the start-up and read by the probe on the same thread.
OpenClProbeHooks installedHooks;
}  // namespace

void setOpenClProbeHooks(const OpenClProbeHooks& hooks) {
    installedHooks = hooks;
}

OpenClProbeHooks openClProbeHooks() {
    return installedHooks;
}

}  // namespace lumora
