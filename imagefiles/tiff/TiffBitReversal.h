#pragma once

#include <array>
#include <cstdint>

namespace lumora {

// Entry i is i with its eight bits in reverse order (1 -> 0x80, 2 -> 0x40).
extern const std::array<uint8_t, 256> bitReversalTable;

// Replaces each of the n bytes by its bit-reversed value.
void reverseBits(uint8_t* bytes, int64_t n);

}  // namespace lumora
