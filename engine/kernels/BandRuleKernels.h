#pragma once

#include <cstdint>

namespace lumora {

// Fused passes of the band attenuation rule. Each member gives, sample by
// sample, the bits of the sequence of row primitives it stands for (the
// *Sequence functions below): the AVX2 path runs one fused body over the
// first n - n % 16 samples and the sequence itself over the rest (where the
// primitives finish one sample at a time in wider precision); other paths
// run the sequence. Rows are contiguous, n counts samples.

// min(max(scale * x + offset, 0), 1): rowAffineClamp(x, d, scale, offset, 0, 1).
struct Ramp {
    float scale;
    float offset;
};

// d = ramp(x) * y, or y * ramp(x) with rampSecond. d may be x or y.
void rowRampProduct(const float* x, const float* y, float* d, Ramp ramp, bool rampSecond,
                    int64_t n);

// The residual judgement: with smooth, e *= 0.5 * directional + 0.5; then
// noise += ramp(e) * residual. e and smooth are read, noise updated.
void judgeResidualRow(const float* e, const float* directional, const float* residual, float* noise,
                      Ramp ramp, bool smooth, int64_t n);

// The choice of direction per sample among count (1..255) directions whose
// strength and response rows lie stride samples apart:
//   rowMaxWithIndex(strengths) -> index, max
//   with confidence: c0 = ramp(max); boost = confidence * c0; with
//     updateConfidence confidence = 1 - c0; rowMergeChoice(strengths,
//     boost, choice, index, max)
//   selected = rowSelectByIndex(responses, index)
//   residual = clipped - selected; directional = ramp(max);
//   noise = directional * selected.
// index and max are scratch rows of n samples (written only where the
// sequence runs); confidence and choice null when no coarser choice is
// merged; directional null when not wanted.
struct DirectionChoice {
    const float* strengths;
    const float* responses;
    int64_t stride;
    int64_t count;
    const float* clipped;
    Ramp ramp;
    float* confidence;
    uint8_t* choice;
    bool updateConfidence;
    uint8_t* index;
    float* max;
    float* residual;
    float* directional;
    float* noise;
};
void chooseDirections(const DirectionChoice& c, int64_t n);

// The correction of a band in band units, c = (removed noise + sharpening)
// * noise:
//   keepsTemporal: kept = clamp((1 - a) w / noise - 1, -1, -a) (reciprocal
//     estimate), r = estimate * kept; else r = -a * estimate
//   sharpen: g = z - estimate; unless aggressive g is shrunk above
//     |g| / (amplitude + regularizer) * (sharpening + 1);
//     r = r + sharpening * g
//   c = r * noise.
// c apart from the sources.
struct CorrectionTerms {
    const float* estimate;
    const float* noise;
    const float* z;
    const float* amplitude;
    float amount;        // a
    float keptFactor;    // (1 - a) w
    bool keepsTemporal;  // w > 0 and a != 1
    float sharpening;
    bool aggressive;
    float regularizer;
};
void correctionRow(const CorrectionTerms& t, float* c, int64_t n);

// The sequences of row primitives the fused members stand for: the
// references the fused bodies are checked against bit for bit, and the
// path without them. They run in pieces of 256 samples through stack
// scratch, which keeps every primitive's vector body and remainder where a
// whole-row call puts them.
void rowRampProductSequence(const float* x, const float* y, float* d, Ramp ramp, bool rampSecond,
                            int64_t n);
void judgeResidualRowSequence(const float* e, const float* directional, const float* residual,
                              float* noise, Ramp ramp, bool smooth, int64_t n);
void chooseDirectionsSequence(const DirectionChoice& c, int64_t n);
void correctionRowSequence(const CorrectionTerms& t, float* c, int64_t n);

namespace avx2 {
// Fused bodies; n a multiple of 16.
void rowRampProduct(const float* x, const float* y, float* d, Ramp ramp, bool rampSecond,
                    int64_t n);
void judgeResidualRow(const float* e, const float* directional, const float* residual, float* noise,
                      Ramp ramp, bool smooth, int64_t n);
void chooseDirections(const DirectionChoice& c, int64_t n);
void correctionRow(const CorrectionTerms& t, float* c, int64_t n);
}  // namespace avx2

namespace avx512 {
// The AVX2 body on 16 lanes, taken on the avx512 level; n a multiple of 16.
void chooseDirections(const DirectionChoice& c, int64_t n);
}  // namespace avx512

}  // namespace lumora
