#pragma once

#include <array>
#include <cstdint>

namespace lumora {

inline constexpr int64_t kDitherTableSize = 16384;

using DitherValues = std::array<float, kDitherTableSize>;

// The engine's 32-bit pseudo-random step. Cheap and reproducible: the CPU and
// GPU stores must draw the same sequence.
constexpr uint32_t pseudoRandomStep(uint32_t s) {
    return ((((s + (s >> 16)) * 257u + (s >> 24)) & 0xFFFFu) << 16) | (s >> 16);
}

// Dither offsets k/256 with k in -63..64, from a fixed seed.
DitherValues buildDitherTable();

// Built once when the library is loaded, read-only afterwards (16-byte
// aligned). The dithered 8-bit store reads its first 1,024 values as four
// rows of 256; the GPU stage uploads all of them.
extern const DitherValues ditherTable;

}  // namespace lumora
