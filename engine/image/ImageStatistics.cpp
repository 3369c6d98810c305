// Image operations that read pixels to summarise them: content hash, plane
// means, value range, clipping and single-pixel samples.

#include <algorithm>

#include "engine/foundation/Hash.h"
#include "engine/image/DitherTable.h"
#include "engine/image/Image.h"
#include "engine/image/SampleRounding.h"
#include "engine/kernels/RowPrimitives.h"

namespace lumora {

namespace {

// Planes up to this size are hashed whole; larger ones are sampled.
constexpr int64_t kWholePlaneHashLimit = 32768;
constexpr int64_t kHashStepDivisor = 16384;
constexpr int64_t kHashRun = 64;
constexpr uint32_t kHashSamplingSeed = 0x5819401Eu;

// ---- Plane kernels (n samples) ----

template <typename T>
uint64_t integerPlaneSum(const T* samples, int64_t n) {
    uint64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += samples[i];
    return sum;
}

double floatPlaneSum(const float* samples, int64_t n) {
    double sum = 0.0;
    for (int64_t i = 0; i < n; ++i) sum += samples[i];
    return sum;
}

// Starts from (ceiling, 0), so the reported range always spans those bounds.
template <typename T>
void integerPlaneRange(const T* samples, int64_t n, T ceiling, float* min, float* max) {
    T low = ceiling;
    T high = 0;
    for (int64_t i = 0; i < n; ++i) {
        low = std::min(low, samples[i]);
        high = std::max(high, samples[i]);
    }
    *min = low;
    *max = high;
}

void floatPlaneRange(const float* samples, int64_t n, float* min, float* max) {
    float low = 0.0f;
    float high = 0.0f;
    rowMinMax(samples, &low, &high, n);
    *min = std::min(low, 255.0f);
    *max = std::max(high, 0.0f);
}

template <int64_t kBins, typename T, typename BinOf>
uint64_t largestBinCount(const T* samples, int64_t n, BinOf binOf) {
    uint64_t bins[kBins] = {};
    for (int64_t i = 0; i < n; ++i) ++bins[binOf(samples[i])];
    return *std::max_element(bins, bins + kBins);
}

// A plane is clipped when more than half of its samples share one bin.
bool isClippedPlane(SampleType type, const void* plane, int64_t n) {
    uint64_t largest = 0;
    switch (type) {
        case stUInt8:
            largest = largestBinCount<256>(static_cast<const uint8_t*>(plane), n,
                                           [](uint8_t v) { return v; });
            break;
        case stUInt16:
            largest = largestBinCount<1024>(static_cast<const uint16_t*>(plane), n,
                                            [](uint16_t v) { return v >> 6; });
            break;
        case stFloat: {
            const auto* samples = static_cast<const float*>(plane);
            float low = 0.0f;
            float high = 0.0f;
            rowMinMax(samples, &low, &high, n);
            if (high == low) return true;
            const float scale = 1023.0f / (high - low);
            // The clamp only matters for NaN or infinite samples.
            largest = largestBinCount<1024>(samples, n, [=](float v) {
                return roundToInt(clampFloat(scale * (v - low), 0.0f, 1023.0f));
            });
            break;
        }
    }
    return 2 * largest > static_cast<uint64_t>(n);
}

float sampleInWorkingRange(SampleType type, const void* plane, int64_t index) {
    switch (type) {
        case stUInt8:
            return static_cast<const uint8_t*>(plane)[index];
        case stUInt16:
            return static_cast<float>(static_cast<const uint16_t*>(plane)[index]) *
                   kUInt16ToWorkingScale;
        case stFloat:
            return static_cast<const float*>(plane)[index];
    }
    return 0.0f;
}

}  // namespace

void Image::computeContentHash() {
    if (!allocated) return;
    const int64_t n = planeBytes();
    uint32_t hash = kUnknownHash;
    if (n <= kWholePlaneHashLimit) {
        for (int p = 0; p < 3; ++p) hash += hashBytes(planes[p], static_cast<uint64_t>(n));
    } else {
        // 64-byte runs at pseudo-random steps: a small, fixed fraction of a large plane.
        const int64_t step = std::max<int64_t>(n / kHashStepDivisor, 1);
        uint32_t generator = kHashSamplingSeed;
        for (int64_t offset = 0; offset < n - 256;) {
            hash += hashBytes(planeData(0) + offset, kHashRun);
            hash += hashBytes(planeData(1) + offset + kHashRun, kHashRun);
            hash += hashBytes(planeData(2) + offset + 2 * kHashRun, kHashRun);
            offset += step * static_cast<int64_t>(generator & 0xFFu);
            generator = pseudoRandomStep(generator);
        }
    }
    contentHash = hash;
}

void Image::computePlaneMeans(float* m0, float* m1, float* m2) const {
    if (!allocated || headerOnly || sampleCount() == 0) return;
    float* means[3] = {m0, m1, m2};
    const int64_t n = sampleCount();
    for (int p = 0; p < 3; ++p) {
        double mean = 0.0;
        switch (sampleType) {
            case stUInt8:
                mean = static_cast<double>(
                           integerPlaneSum(static_cast<const uint8_t*>(planes[p]), n)) /
                       static_cast<double>(n);
                break;
            case stUInt16:
                mean = static_cast<double>(
                           integerPlaneSum(static_cast<const uint16_t*>(planes[p]), n)) /
                       static_cast<double>(n) * static_cast<double>(kUInt16ToWorkingScale);
                break;
            case stFloat:
                mean =
                    floatPlaneSum(static_cast<const float*>(planes[p]), n) / static_cast<double>(n);
                break;
        }
        *means[p] = static_cast<float>(mean);
    }
}

void Image::updateValueRange() {
    // An unknown hash says nothing about the pixels, so it never validates the cache.
    if (allocated && rangeHash == contentHash && contentHash != kUnknownHash) return;
    std::fill(rangeMin, rangeMin + 3, 0.0f);
    std::fill(rangeMax, rangeMax + 3, 0.0f);
    if (!allocated) {
        rangeHash = 0;
        return;
    }
    const int64_t n = sampleCount();
    for (int p = 0; p < 3; ++p) {
        switch (sampleType) {
            case stUInt8:
                integerPlaneRange<uint8_t>(static_cast<const uint8_t*>(planes[p]), n, 255,
                                           &rangeMin[p], &rangeMax[p]);
                break;
            case stUInt16:
                integerPlaneRange<uint16_t>(static_cast<const uint16_t*>(planes[p]), n, 65535,
                                            &rangeMin[p], &rangeMax[p]);
                break;
            case stFloat:
                floatPlaneRange(static_cast<const float*>(planes[p]), n, &rangeMin[p],
                                &rangeMax[p]);
                break;
        }
    }
    rangeHash = contentHash;
}

void Image::getValueRange(float* min, float* max) {
    updateValueRange();
    *min = *std::min_element(rangeMin, rangeMin + 3);
    *max = *std::max_element(rangeMax, rangeMax + 3);
}

void Image::detectClipping(uint8_t* c0, uint8_t* c1, uint8_t* c2) const {
    if (!allocated) return;
    uint8_t* flags[3] = {c0, c1, c2};
    for (int p = 0; p < 3; ++p) *flags[p] = isClippedPlane(sampleType, planes[p], sampleCount());
}

void Image::samplePixel(int64_t x, int64_t y, float* v0, float* v1, float* v2, float* v3) const {
    const int64_t index = y * width + x;
    *v0 = sampleInWorkingRange(sampleType, planes[0], index);
    *v1 = sampleInWorkingRange(sampleType, planes[1], index);
    *v2 = sampleInWorkingRange(sampleType, planes[2], index);
    // The fourth plane is scaled like the colour planes so that all four share 0..255.
    *v3 = hasFourthPlane() ? sampleInWorkingRange(sampleType, planes[3], index) : 255.0f;
}

}  // namespace lumora
