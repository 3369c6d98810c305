#pragma once

#include <cstdint>

namespace lumora {

// 32-bit change-detection hashes (content hashes, settings signatures,
// checksums). They notice changes; they are not meant to resist attacks.
uint32_t hashBytes(const void* data, uint64_t size);
uint32_t hashString(const char* text);

}  // namespace lumora
