#pragma once

#include "platform/acf/AcfBase.h"

namespace lumora {

// The host's memory allocator as the first source of the engine's tracked
// allocator. Obtained once from the host object; a host without one is fine
// (the engine then uses its own sources). Failures of the host query are
// ignored.
void holdHostAllocator(IACFUnknown* host);
// Releases the allocator; the installed callbacks then answer null and free
// nothing.
void releaseHostAllocator();
bool holdsHostAllocator();

}  // namespace lumora
