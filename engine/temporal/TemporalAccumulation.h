#pragma once

#include <cstdint>

#include "engine/foundation/SampleType.h"

namespace lumora {

// Weighted accumulation of the temporal pass over the core rectangle of one
// tile: width x rows samples, strides counting samples. Accumulators and
// weight sums are dense (row length = width).
//
// 8-bit frames accumulate in 16-bit integers with weights in eighths (0..8),
// so that eleven frames of 255 stay below 22,441; 16-bit and float frames
// accumulate float samples on the 0..255 scale with float weights.

// Eighths of 8-bit samples: the current frame alone, with weight 8.
void startByteAccumulation(const uint8_t* current, int64_t currentStride, int16_t* accumulator,
                           int64_t width, int64_t rows);
// Weights 0..1 as eighths, rounded to nearest.
void quantiseWeights(const float* weight, int64_t weightStride, uint8_t* quantised, int64_t width,
                     int64_t rows);
void accumulateByteSamples(const uint8_t* samples, int64_t sampleStride, const uint8_t* quantised,
                           int16_t* accumulator, int64_t width, int64_t rows);
// The three steps above for one neighbour in one pass: its weights as
// eighths, accumulator[p] += eighths x sample of plane p for planes
// 0..planeCount - 1, weightSum += eighths, with the bits of the three steps.
// quantisedScratch (width x rows bytes) serves the paths without a fused body.
void accumulateWeightedBytes(const uint8_t* const (&samples)[3], int planeCount,
                             int64_t sampleStride, const float* weight, int64_t weightStride,
                             int16_t* const (&accumulators)[3], uint8_t* weightSum,
                             uint8_t* quantisedScratch, int64_t width, int64_t rows);
// out = accumulator / weightSum rounded to nearest, map = weightSum / 8
// (1 = the current frame alone). weightSum is never 0: the current frame
// always contributes 8.
void storeByteMeans(const int16_t* accumulator, const uint8_t* weightSum, uint8_t* out,
                    int64_t outStride, float* map, int64_t mapStride, int64_t width, int64_t rows);

// The current frame alone, converted to float 0..255.
void startFloatAccumulation(const void* current, SampleType type, int64_t currentStride,
                            float* accumulator, int64_t width, int64_t rows);
// accumulator += sample x weight; 16-bit rows pass through rowScratch (width
// floats) on their way to the 0..255 scale.
void accumulateFloatSamples(const void* samples, SampleType type, int64_t sampleStride,
                            const float* weight, int64_t weightStride, float* accumulator,
                            float* rowScratch, int64_t width, int64_t rows);
void addWeights(const float* weight, int64_t weightStride, float* weightSum, int64_t width,
                int64_t rows);
// out = accumulator / weightSum, map = weightSum.
void storeFloatMeans(const float* accumulator, const float* weightSum, float* out,
                     int64_t outStride, float* map, int64_t mapStride, int64_t width, int64_t rows);

}  // namespace lumora
