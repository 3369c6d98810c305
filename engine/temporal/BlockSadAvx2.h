#pragma once

#include <cstdint>

namespace lumora::avx2 {

// AVX2 bodies of the block SADs, taken when the active SIMD level is avx2;
// arguments and (exact) results as in BlockSad.h.
uint16_t blockSad16(const uint8_t* a, const uint8_t* b, int64_t stride);
uint32_t blockSad32(const uint8_t* a, const uint8_t* b, int64_t stride);
void blockSadsAround(const uint8_t* centre, const uint8_t* current, int64_t stride, int64_t size,
                     int64_t step, bool withCentre, uint32_t* sads);

}  // namespace lumora::avx2
