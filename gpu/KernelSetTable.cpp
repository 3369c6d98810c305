#include "gpu/KernelSetTable.h"

namespace lumora {

KernelSetTable kernelSetTable;

FilterKernelSet* filterKernelSet(int32_t apiKind) {
    return apiKind == 0 || apiKind == 1 ? kernelSetTable.filter[apiKind] : nullptr;
}

MotionKernelSet* motionKernelSet(int32_t apiKind) {
    return apiKind == 0 || apiKind == 1 ? kernelSetTable.motion[apiKind] : nullptr;
}

}  // namespace lumora
