#include "engine/foundation/SimdDispatch.h"

#include <atomic>

#include "engine/foundation/SimdPath.h"

namespace lumora {

namespace {

SimdLevel probeProcessor() {
#if LUMORA_SIMD_SSE2 && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx2")) {
        return SimdLevel::avx512;
    }
    if (__builtin_cpu_supports("avx2")) return SimdLevel::avx2;
    return SimdLevel::sse2;
#elif LUMORA_SIMD_SSE2
    return SimdLevel::sse2;
#else
    return SimdLevel::scalar;
#endif
}

std::atomic<int> activeLevel{-1};

}  // namespace

SimdLevel detectedSimdLevel() {
    static const SimdLevel detected = probeProcessor();
    return detected;
}

SimdLevel activeSimdLevel() {
    const int level = activeLevel.load(std::memory_order_relaxed);
    if (level >= 0) return SimdLevel(level);
    const SimdLevel detected = detectedSimdLevel();
    activeLevel.store(int(detected), std::memory_order_relaxed);
    return detected;
}

SimdLevel setActiveSimdLevel(SimdLevel level) {
    const SimdLevel detected = detectedSimdLevel();
    const SimdLevel chosen = int(level) < int(detected) ? level : detected;
    activeLevel.store(int(chosen), std::memory_order_relaxed);
    return chosen;
}

}  // namespace lumora
