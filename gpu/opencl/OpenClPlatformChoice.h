#pragma once

#include <string>
#include <vector>

#include "gpu/opencl/OpenClDriver.h"
#include "gpu/opencl/OpenClHeaders.h"

namespace lumora {

// The one platform the layer works on, for detection and start-up alike:
// the last of `platforms`, in the driver's order, whose vendor text is
// `vendor`, where a vendor query that fails ends the scan. Detection
// approves this platform, so start-up must filter on no other. Null when
// there is none.
cl_platform_id acceptedOpenClPlatform(const OpenClDriverTable& cl,
                                      const std::vector<cl_platform_id>& platforms,
                                      const std::string& vendor);

}  // namespace lumora
