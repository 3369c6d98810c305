#include "gpu/KernelSetSlots.h"

#include <cstdio>

namespace lumora {

const char* kernelSetOperationName(const char* className, const char* operation,
                                   char (&buffer)[kOperationNameSize]) {
    std::snprintf(buffer, sizeof buffer, "%s::%s", className, operation);
    return buffer;
}

}  // namespace lumora
