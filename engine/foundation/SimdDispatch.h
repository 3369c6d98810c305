#pragma once

namespace lumora {

// Instruction sets a kernel may be built for, narrowest first.
enum class SimdLevel : int {
    scalar = 0,  // the plain references
    sse2 = 1,    // every x86-64 processor
    avx2 = 2,
};

// The widest level this processor runs, found once.
SimdLevel detectedSimdLevel();

// The level every dispatched kernel uses: the detected one unless narrowed.
SimdLevel activeSimdLevel();

// Narrows (or restores) the active level, never above the detected one, so
// that tests can run each path on one machine. Returns the level now active.
SimdLevel setActiveSimdLevel(SimdLevel level);

}  // namespace lumora
