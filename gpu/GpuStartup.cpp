#include "gpu/GpuStartup.h"

namespace lumora {

void startupGpu() {}

void shutdownGpu() {}

}  // namespace lumora
