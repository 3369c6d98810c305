#include "engine/temporal/TemporalAccumulation.h"

#include "engine/foundation/SimdDispatch.h"
#include "engine/foundation/SimdPath.h"
#include "engine/image/ImageConversions.h"
#include "engine/kernels/RowPrimitives.h"
#include "engine/temporal/TemporalAccumulationAvx2.h"

namespace lumora {

namespace {

constexpr uint16_t kByteWeightOne = 8;  // weight 1.0 in eighths
constexpr float kEighth = 0.125f;
constexpr int64_t kFloatBytes = int64_t(sizeof(float));

const uint8_t* rowOf(const void* plane, SampleType type, int64_t stride, int64_t row) {
    return static_cast<const uint8_t*>(plane) + row * stride * bytesPerSampleTable[type];
}

}  // namespace

void startByteAccumulation(const uint8_t* current, int64_t currentStride, int16_t* accumulator,
                           int64_t width, int64_t rows) {
    for (int64_t r = 0; r < rows; ++r) {
        scaleBytesTo16(current + r * currentStride, kByteWeightOne, accumulator + r * width, width);
    }
}

void quantiseWeights(const float* weight, int64_t weightStride, uint8_t* quantised, int64_t width,
                     int64_t rows) {
    for (int64_t r = 0; r < rows; ++r) {
        floatToBytesScaled(weight + r * weightStride, float(kByteWeightOne), quantised + r * width,
                           width);
    }
}

void accumulateByteSamples(const uint8_t* samples, int64_t sampleStride, const uint8_t* quantised,
                           int16_t* accumulator, int64_t width, int64_t rows) {
    for (int64_t r = 0; r < rows; ++r) {
        accumulateByteProducts(samples + r * sampleStride, quantised + r * width,
                               accumulator + r * width, width);
    }
}

void accumulateWeightedBytes(const uint8_t* const (&samples)[3], int planeCount,
                             int64_t sampleStride, const float* weight, int64_t weightStride,
                             int16_t* const (&accumulators)[3], uint8_t* weightSum,
                             uint8_t* quantisedScratch, int64_t width, int64_t rows) {
    int64_t done = 0;
#if LUMORA_SIMD_SSE2
    if (activeSimdLevel() >= SimdLevel::avx2) {
        done = avx2::accumulateWeightedBytes(samples, planeCount, sampleStride, weight,
                                             weightStride, accumulators, weightSum, width, rows);
        if (done == width) return;
    }
#endif
    // The columns the fused body leaves, step by step.
    const int64_t rest = width - done;
    quantiseWeights(weight + done, weightStride, quantisedScratch, rest, rows);
    for (int p = 0; p < planeCount; ++p) {
        for (int64_t r = 0; r < rows; ++r) {
            accumulateByteProducts(samples[p] + r * sampleStride + done,
                                   quantisedScratch + r * rest, accumulators[p] + r * width + done,
                                   rest);
        }
    }
    for (int64_t r = 0; r < rows; ++r) {
        uint8_t* sums = weightSum + r * width + done;
        addBytes(sums, quantisedScratch + r * rest, sums, rest);
    }
}

void storeByteMeans(const int16_t* accumulator, const uint8_t* weightSum, uint8_t* out,
                    int64_t outStride, float* map, int64_t mapStride, int64_t width, int64_t rows) {
    for (int64_t r = 0; r < rows; ++r) {
        const uint16_t* sums = reinterpret_cast<const uint16_t*>(accumulator + r * width);
        const uint8_t* weights = weightSum + r * width;
        roundedQuotientsToBytes(sums, weights, out + r * outStride, width);
        if (map != nullptr) bytesToFloatScaled(weights, kEighth, map + r * mapStride, width);
    }
}

void startFloatAccumulation(const void* current, SampleType type, int64_t currentStride,
                            float* accumulator, int64_t width, int64_t rows) {
    convertSampleRows(current, type, currentStride * bytesPerSampleTable[type], accumulator,
                      stFloat, width * kFloatBytes, width, rows);
}

void accumulateFloatSamples(const void* samples, SampleType type, int64_t sampleStride,
                            const float* weight, int64_t weightStride, float* accumulator,
                            float* rowScratch, int64_t width, int64_t rows) {
    for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* row = rowOf(samples, type, sampleStride, r);
        const float* values = reinterpret_cast<const float*>(row);
        if (type != stFloat) {
            convertSampleRows(row, type, 0, rowScratch, stFloat, 0, width, 1);
            values = rowScratch;
        }
        float* sums = accumulator + r * width;
        rowMultiplyAdd(values, weight + r * weightStride, sums, sums, width);
    }
}

void addWeights(const float* weight, int64_t weightStride, float* weightSum, int64_t width,
                int64_t rows) {
    for (int64_t r = 0; r < rows; ++r) {
        float* sums = weightSum + r * width;
        rowAdd(sums, weight + r * weightStride, sums, width);
    }
}

void storeFloatMeans(const float* accumulator, const float* weightSum, float* out,
                     int64_t outStride, float* map, int64_t mapStride, int64_t width,
                     int64_t rows) {
    for (int64_t r = 0; r < rows; ++r) {
        const float* weights = weightSum + r * width;
        rowDivideOffset(accumulator + r * width, weights, out + r * outStride, 0.0f, width);
        if (map != nullptr) rowCopy(map + r * mapStride, weights, width * kFloatBytes);
    }
}

}  // namespace lumora
