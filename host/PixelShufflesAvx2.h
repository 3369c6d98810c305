#pragma once

// Shuffle-mask helpers the AVX2 pixel row kernels share; include only where
// LUMORA_SIMD_SSE2 holds.

#include <immintrin.h>

#include <cstdint>

namespace lumora::avx2 {

// The same 16-byte pattern in both lanes.
__attribute__((target("avx2"))) inline __m256i inBothLanes(const uint8_t (&bytes)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

}  // namespace lumora::avx2
