#include "gpu/GpuApiPair.h"

namespace lumora {

GPUApi* GpuApiPair[2] = {nullptr, nullptr};

}  // namespace lumora
