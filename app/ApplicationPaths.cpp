/*
 * Holds the pointer to the start-up record, null until start-up, and bounds processor counts: 0
 * gives 1, 64 gives 32.
 */
#include "app/ApplicationPaths.h"

#include <algorithm>

namespace lumora {

namespace {
constexpr int64_t kMaxProcessors = 32;
}

ApplicationPaths* applicationPaths = nullptr;

int32_t clampedProcessorCount(int64_t logicalProcessors) {
    return int32_t(std::clamp<int64_t>(logicalProcessors, 1, kMaxProcessors));
}

}  // namespace lumora
