#include "gpu/GpuDetectionLog.h"

namespace lumora {

std::string gpuDetectionLog;

}  // namespace lumora
