#include "engine/foundation/Atomics.h"

#include "platform/PlatformThread.h"

namespace lumora {

uint32_t currentThreadId() {
    return currentOsThreadId();
}

}  // namespace lumora
