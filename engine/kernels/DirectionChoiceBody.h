#pragma once

#include <cstdint>

#include "engine/kernels/BandRuleKernels.h"

// The fused direction choice, written once over a set of lanes L. Each
// vector path includes this header where its instruction set is enabled and
// instantiates the body with its lanes; L provides, lane by lane:
//   F, I, M: float, 32-bit integer and comparison-mask vectors; kLanes;
//   load, store, splat, zero, add, sub, mul on F; splatInt, zeroInt, minInt;
//   loadBytes, storeBytes (values 0..254, one byte per lane);
//   atLeast (>=, ordered), above (>, ordered), equal (integers);
//   select(m, a, b) / selectInt(m, a, b): b where m is set, else a.
// Every operation is the one the replaced primitive's vector body performs,
// with its operands in the same order, and the selections are exact copies,
// so each set of lanes gives the bits of the sequence.
namespace lumora {
namespace {

template <class L>
inline typename L::F rampLanes(Ramp r, typename L::F x) {
    return L::min(L::max(L::add(L::mul(L::splat(r.scale), x), L::splat(r.offset)), L::zero()),
                  L::splat(1.0f));
}

// The rows are read in turn rather than gathered, each once: the loads
// stream, and the selections are exact copies either way. The coarser
// choice's row is known before the maximum, so its strength and response
// are picked up on the same pass.
template <class L, bool kMerge>
inline void chooseDirectionsLanes(const DirectionChoice& c, int64_t n) {
    using F = typename L::F;
    using I = typename L::I;
    using M = typename L::M;
    const float* const strengths = c.strengths;
    const float* const responses = c.responses;
    const int64_t stride = c.stride;
    const int64_t count = c.count;
    const I last = L::splatInt(int32_t(count - 1));
    const F one = L::splat(1.0f);
    for (int64_t i = 0; i < n; i += L::kLanes) {
        I row = L::zeroInt();
        if (kMerge) row = L::minInt(L::loadBytes(c.choice + i), last);
        // rowMaxWithIndex, carrying the response of the row it picks.
        F best = L::zero();
        I index = L::zeroInt();
        F selected = L::zero();
        F rowStrength = L::zero();
        F rowResponse = L::zero();
        for (int64_t j = 0; j < count; ++j) {
            const I number = L::splatInt(int32_t(j));
            const F value = L::load(strengths + j * stride + i);
            const F response = L::load(responses + j * stride + i);
            const M takes = L::atLeast(value, best);
            best = L::select(takes, best, value);
            index = L::selectInt(takes, index, number);
            selected = L::select(takes, j == 0 ? response : selected, response);
            if (kMerge) {
                const M isRow = L::equal(row, number);
                rowStrength = L::select(isRow, rowStrength, value);
                rowResponse = L::select(isRow, rowResponse, response);
            }
        }
        if (kMerge) {
            // The ramp, its product with the confidence, then rowMergeChoice.
            const F c0 = rampLanes<L>(c.ramp, best);
            const F boost = L::mul(L::load(c.confidence + i), c0);
            if (c.updateConfidence) {
                L::store(c.confidence + i, L::add(L::mul(L::splat(-1.0f), c0), one));
            }
            L::storeBytes(c.choice + i, index);
            const F v = L::mul(L::add(boost, one), rowStrength);
            const M larger = L::above(v, best);
            best = L::select(larger, best, v);
            selected = L::select(larger, selected, rowResponse);
        }
        // subtractRows, the ramp and rowMultiply.
        L::store(c.residual + i, L::sub(L::load(c.clipped + i), selected));
        const F directional = rampLanes<L>(c.ramp, best);
        if (c.directional != nullptr) L::store(c.directional + i, directional);
        L::store(c.noise + i, L::mul(directional, selected));
    }
}

template <class L>
inline void chooseDirectionsWith(const DirectionChoice& c, int64_t n) {
    if (c.confidence != nullptr) {
        chooseDirectionsLanes<L, true>(c, n);
    } else {
        chooseDirectionsLanes<L, false>(c, n);
    }
}

}  // namespace
}  // namespace lumora
