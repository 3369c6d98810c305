#pragma once

#include <cstdint>

namespace lumora {

// Sum of absolute differences of two 16 x 16 blocks of 8-bit samples, both
// read with the same row stride (in bytes). At most 65280. Blocks may start
// anywhere.
uint16_t blockSad16(const uint8_t* a, const uint8_t* b, int64_t stride);

// The same for 32 x 32 blocks: the sum of blockSad16 of the four quarters.
uint32_t blockSad32(const uint8_t* a, const uint8_t* b, int64_t stride);

// One-sample-at-a-time references the vector bodies are checked against.
namespace scalar {

uint16_t blockSad16(const uint8_t* a, const uint8_t* b, int64_t stride);
uint32_t blockSad32(const uint8_t* a, const uint8_t* b, int64_t stride);

}  // namespace scalar

}  // namespace lumora
