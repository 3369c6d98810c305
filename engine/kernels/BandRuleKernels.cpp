#include "engine/kernels/BandRuleKernels.h"

#include <algorithm>

#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"
#include "engine/kernels/RowPrimitives.h"

namespace lumora {

namespace {

// Pieces of the sequences: a multiple of 16, so that every primitive splits
// its vector body and remainder exactly as over the whole row.
constexpr int64_t kPiece = 256;

template <class Step>
void inPieces(int64_t n, Step step) {
    alignas(32) float a[kPiece];
    alignas(32) float b[kPiece];
    for (int64_t o = 0; o < n; o += kPiece) step(o, std::min(kPiece, n - o), a, b);
}

void applyRamp(const float* x, float* d, Ramp r, int64_t n) {
    rowAffineClamp(x, d, r.scale, r.offset, 0.0f, 1.0f, n);
}

bool useAvx2() {
    return LUMORA_SIMD_SSE2 != 0 && activeSimdLevel() >= SimdLevel::avx2;
}

// The samples the fused AVX2 bodies take.
int64_t fusedBody(int64_t n) {
    return useAvx2() ? n - n % 16 : 0;
}

}  // namespace

void rowRampProductSequence(const float* x, const float* y, float* d, Ramp ramp, bool rampSecond,
                            int64_t n) {
    inPieces(n, [&](int64_t o, int64_t m, float* r, float*) {
        applyRamp(x + o, r, ramp, m);
        if (rampSecond) {
            rowMultiply(y + o, r, d + o, m);
        } else {
            rowMultiply(r, y + o, d + o, m);
        }
    });
}

void judgeResidualRowSequence(const float* e, const float* directional, const float* residual,
                              float* noise, Ramp ramp, bool smooth, int64_t n) {
    inPieces(n, [&](int64_t o, int64_t m, float* weight, float* judged) {
        const float* source = e + o;
        if (smooth) {
            rowAffine(directional + o, weight, 0.5f, 0.5f, m);
            rowMultiply(e + o, weight, judged, m);
            source = judged;
        }
        applyRamp(source, judged, ramp, m);
        rowMultiplyAdd(judged, residual + o, noise + o, noise + o, m);
    });
}

void chooseDirectionsSequence(const DirectionChoice& c, int64_t n) {
    inPieces(n, [&](int64_t o, int64_t m, float* c0, float* boost) {
        rowMaxWithIndex(c.strengths + o, c.index + o, c.max + o, m, c.stride, c.count);
        if (c.confidence != nullptr) {
            applyRamp(c.max + o, c0, c.ramp, m);
            rowMultiply(c.confidence + o, c0, boost, m);
            if (c.updateConfidence) rowAffine(c0, c.confidence + o, -1.0f, 1.0f, m);
            rowMergeChoice(c.strengths + o, c.stride, c.count, boost, c.choice + o, c.index + o,
                           c.max + o, m);
        }
        float* selected = c0;
        rowSelectByIndex(c.responses + o, c.stride, c.index + o, selected, m);
        subtractRows(c.clipped + o, selected, c.residual + o, m);
        float* directional = c.directional != nullptr ? c.directional + o : boost;
        applyRamp(c.max + o, directional, c.ramp, m);
        rowMultiply(directional, selected, c.noise + o, m);
    });
}

void correctionRowSequence(const CorrectionTerms& t, float* c, int64_t n) {
    inPieces(n, [&](int64_t o, int64_t m, float* g, float* q) {
        float* out = c + o;
        const float* estimate = t.estimate + o;
        if (t.keepsTemporal) {
            float* kept = g;
            rowReciprocal(t.noise + o, kept, m);
            rowAffineClamp(kept, kept, t.keptFactor, -1.0f, -1.0f, -t.amount, m);
            rowMultiply(estimate, kept, out, m);
        } else {
            rowScale(estimate, out, -t.amount, m);
        }
        if (t.sharpening != 0.0f) {
            subtractRows(t.z + o, estimate, g, m);
            if (!t.aggressive) {
                rowAbs(g, q, m);
                rowDivideOffset(q, t.amplitude + o, q, t.regularizer, m);
                rowScale(q, q, t.sharpening + 1.0f, m);
                rowShrinkAboveThreshold(g, q, g, 1.0f, m);
            }
            rowAddScaled(out, g, out, t.sharpening, m);
        }
        rowMultiply(out, t.noise + o, out, m);
    });
}

void rowRampProduct(const float* x, const float* y, float* d, Ramp ramp, bool rampSecond,
                    int64_t n) {
    const int64_t body = fusedBody(n);
#if LUMORA_SIMD_SSE2
    if (body > 0) avx2::rowRampProduct(x, y, d, ramp, rampSecond, body);
#endif
    rowRampProductSequence(x + body, y + body, d + body, ramp, rampSecond, n - body);
}

void judgeResidualRow(const float* e, const float* directional, const float* residual, float* noise,
                      Ramp ramp, bool smooth, int64_t n) {
    const int64_t body = fusedBody(n);
#if LUMORA_SIMD_SSE2
    if (body > 0) avx2::judgeResidualRow(e, directional, residual, noise, ramp, smooth, body);
#endif
    judgeResidualRowSequence(e + body, directional + body, residual + body, noise + body, ramp,
                             smooth, n - body);
}

namespace {

DirectionChoice advanced(const DirectionChoice& c, int64_t k) {
    DirectionChoice rest = c;
    rest.strengths += k;
    rest.responses += k;
    rest.clipped += k;
    if (rest.confidence != nullptr) rest.confidence += k;
    if (rest.choice != nullptr) rest.choice += k;
    rest.index += k;
    rest.max += k;
    rest.residual += k;
    if (rest.directional != nullptr) rest.directional += k;
    rest.noise += k;
    return rest;
}

bool fusedChoiceApplies(const DirectionChoice& c) {
    return c.count >= 1 && c.count <= 255;
}

}  // namespace

void chooseDirections(const DirectionChoice& c, int64_t n) {
    const int64_t body = fusedChoiceApplies(c) ? fusedBody(n) : 0;
#if LUMORA_SIMD_SSE2
    if (body > 0 && activeSimdLevel() == SimdLevel::avx512) {
        avx512::chooseDirections(c, body);
    } else if (body > 0) {
        avx2::chooseDirections(c, body);
    }
#endif
    chooseDirectionsSequence(advanced(c, body), n - body);
}

void correctionRow(const CorrectionTerms& t, float* c, int64_t n) {
    const int64_t body = fusedBody(n);
#if LUMORA_SIMD_SSE2
    if (body > 0) avx2::correctionRow(t, c, body);
#endif
    CorrectionTerms rest = t;
    rest.estimate += body;
    rest.noise += body;
    rest.z += body;
    rest.amplitude += body;
    correctionRowSequence(rest, c + body, n - body);
}

}  // namespace lumora
