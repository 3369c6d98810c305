#pragma once

#include <cstdint>

namespace lumora {

// Sum of absolute differences of two 16 x 16 blocks of 8-bit samples, both
// read with the same row stride (in bytes). At most 65280. Blocks may start
// anywhere.
uint16_t blockSad16(const uint8_t* a, const uint8_t* b, int64_t stride);

// The same for 32 x 32 blocks: the sum of blockSad16 of the four quarters.
uint32_t blockSad32(const uint8_t* a, const uint8_t* b, int64_t stride);

// The blocks around a search position at distance step, in the order the
// descent search visits them: (-1, -1), (0, -1), (1, -1), (-1, 0), (1, 0),
// (-1, 1), (0, 1), (1, 1), each times step.
constexpr int32_t kAroundX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int32_t kAroundY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// sads[k] (k < 8) = the SAD of size x size (16 or 32) between the block at
// centre + step (kAroundX[k], kAroundY[k]) and the block at current (one
// stride for both), and with withCentre also sads[8] = the SAD of the
// block at centre: blockSad16 or blockSad32 of each, with the current block
// read once for all of them.
void blockSadsAround(const uint8_t* centre, const uint8_t* current, int64_t stride, int64_t size,
                     int64_t step, bool withCentre, uint32_t* sads);

// One-sample-at-a-time references the vector bodies are checked against.
namespace scalar {

uint16_t blockSad16(const uint8_t* a, const uint8_t* b, int64_t stride);
uint32_t blockSad32(const uint8_t* a, const uint8_t* b, int64_t stride);
void blockSadsAround(const uint8_t* centre, const uint8_t* current, int64_t stride, int64_t size,
                     int64_t step, bool withCentre, uint32_t* sads);

}  // namespace scalar

}  // namespace lumora
