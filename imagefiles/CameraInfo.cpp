/*
 * Zeroes the whole camera record, padding included, also for its constructor.
 */
#include "imagefiles/CameraInfo.h"

#include <cstring>

namespace lumora {

void CameraInfo::clear() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

}  // namespace lumora
