/*
 * Picks a platform by exact vendor text, reading on after a match so that a later one replaces it.
 */
#include "gpu/opencl/OpenClPlatformChoice.h"

#include "gpu/opencl/OpenClInfo.h"

namespace lumora {

cl_platform_id acceptedOpenClPlatform(const OpenClDriverTable& cl,
                                      const std::vector<cl_platform_id>& platforms,
                                      const std::string& vendor) {
    cl_platform_id accepted = nullptr;
    std::string text;
    for (cl_platform_id candidate : platforms) {
        // A match found before the failed query is still returned.
        if (readOpenClText(platformInfo(cl, candidate, CL_PLATFORM_VENDOR), &text) != CL_SUCCESS) {
            break;
        }
        if (text == vendor) accepted = candidate;
    }
    return accepted;
}

}  // namespace lumora
