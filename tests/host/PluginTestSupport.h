#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/EffectHost.h"
#include "host/HostFrameBuffer.h"
#include "host/PluginLibrary.h"

namespace lumora {

// The library under test, loaded once per test program, with the settings
// it writes kept under the test's temporary folder.
PluginLibrary& testPlugin();

// "PrivateData" holding a profile built from flat noise of the kind the test
// clips carry, with the default filter settings; made once.
const std::vector<uint8_t>& profiledPrivateData();

// A frame of the given size and component type whose colour samples follow
// a pattern unique to `tag`, with `alpha` in the fourth component.
std::shared_ptr<HostFrameBuffer> patternFrame(int32_t width, int32_t height, int32_t componentType,
                                              int32_t tag, int32_t alpha = 77);

// A host that has started the library, registered it and created the effect.
struct StartedHost {
    explicit StartedHost(bool withAllocator = true);
    EffectHost host;
};

// True when the colour components of a and b agree everywhere.
bool sameColours(const HostFrameBuffer& a, const HostFrameBuffer& b);

}  // namespace lumora
