#pragma once

#include <cstdint>

namespace lumora {

// Weights with which the R, G and B noise variances of one band enter each
// model channel: the colour model's variance weights M scaled by the squared
// band noise scales of the three planes and normalised per channel, so each
// row sums to 1. scales: the R, G and B band noise scales.
void computeChannelNoiseWeights(const float (&modelWeights)[3][3], const float (&scales)[3],
                                float (&weights)[3][3]);

// variance[p] = wR x tableR[r[p]] + wG x tableG[g[p]] + wB x tableB[b[p]]:
// the expected noise variance of one model channel from the brightness
// indexes of the three RGB planes.
void mixChannelVariances(const uint8_t* r, const uint8_t* g, const uint8_t* b, const float* tableR,
                         const float* tableG, const float* tableB, const float (&weights)[3],
                         float* variance, int64_t n);

namespace scalar {
void mixChannelVariances(const uint8_t* r, const uint8_t* g, const uint8_t* b, const float* tableR,
                         const float* tableG, const float* tableB, const float (&weights)[3],
                         float* variance, int64_t n);
}  // namespace scalar

namespace avx2 {
// The same single-precision operations, eight samples at a time; n a
// multiple of 8.
void mixChannelVariances(const uint8_t* r, const uint8_t* g, const uint8_t* b, const float* tableR,
                         const float* tableG, const float* tableB, const float (&weights)[3],
                         float* variance, int64_t n);
}  // namespace avx2

}  // namespace lumora
