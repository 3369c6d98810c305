#pragma once

// Marks a function built for the avx512 level. AVX-512 brings fused
// multiply-add with it, and GCC would otherwise fuse a product and a sum into
// one rounding where the narrower paths round twice.
#if defined(__GNUC__) && !defined(__clang__)
#define LUMORA_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl"), optimize("fp-contract=off")))
#else
#define LUMORA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
#endif

namespace lumora {

// Instruction sets a kernel may be built for, narrowest first.
enum class SimdLevel : int {
    scalar = 0,  // the plain references
    sse2 = 1,    // every x86-64 processor
    avx2 = 2,
    avx512 = 3,  // AVX-512 F, BW and VL; kernels without such a body take AVX2
};

// The widest level this processor runs, found once.
SimdLevel detectedSimdLevel();

// The level every dispatched kernel uses: the detected one unless narrowed.
SimdLevel activeSimdLevel();

// Narrows (or restores) the active level, never above the detected one, so
// that tests can run each path on one machine. Returns the level now active.
SimdLevel setActiveSimdLevel(SimdLevel level);

}  // namespace lumora
