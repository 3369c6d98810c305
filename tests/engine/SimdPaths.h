#pragma once

#include <gtest/gtest.h>

#include "engine/foundation/SimdDispatch.h"

namespace lumora {

// Runs check once on every SIMD path this processor has, from `lowest` up,
// each under a trace that names the path, and restores the active path.
template <class Check>
void forEachSimdPath(Check check, SimdLevel lowest = SimdLevel::sse2) {
    const SimdLevel saved = activeSimdLevel();
    for (SimdLevel level :
         {SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2, SimdLevel::avx512}) {
        if (int(level) < int(lowest)) continue;
        if (int(level) > int(detectedSimdLevel())) break;
        setActiveSimdLevel(level);
        SCOPED_TRACE(level == SimdLevel::avx512 ? "AVX-512 path"
                     : level == SimdLevel::avx2 ? "AVX2 path"
                     : level == SimdLevel::sse2 ? "SSE2 path"
                                                : "scalar path");
        check();
    }
    setActiveSimdLevel(saved);
}

}  // namespace lumora
