// Throughput of the frame-buffer conversions, the dithered store and the
// content hash on full-HD planes. Bytes processed count what is read plus
// what is written; for the hash, the bytes of the three planes it stands for.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/image/Image.h"
#include "engine/image/ImageConversions.h"

namespace lumora {
namespace {

constexpr int64_t kWidth = 1920;
constexpr int64_t kHeight = 1080;
constexpr int64_t kSamples = kWidth * kHeight;

// A plane with varied values inside the working range of its type.
void makePlane(Image& image, SampleType type) {
    image.create(kWidth, kHeight, type, false, false, false);
    for (int64_t i = 0; i < kSamples; ++i) {
        const int64_t v = (i * 2654435761) >> 8;
        switch (type) {
            case stUInt8:
                static_cast<uint8_t*>(image.planes[0])[i] = static_cast<uint8_t>(v);
                break;
            case stUInt16:
                static_cast<uint16_t*>(image.planes[0])[i] = static_cast<uint16_t>(v);
                break;
            case stFloat:
                static_cast<float*>(image.planes[0])[i] = static_cast<float>(v % 25500) * 0.01f;
                break;
        }
    }
}

int64_t rowBytes(SampleType type) {
    return kWidth * bytesPerSampleTable[type];
}

void setPlaneBytes(benchmark::State& state, SampleType from, SampleType to) {
    state.SetBytesProcessed(state.iterations() * kSamples *
                            (bytesPerSampleTable[from] + bytesPerSampleTable[to]));
}

void BM_ConvertSampleRows(benchmark::State& state, SampleType from, SampleType to) {
    Image src;
    Image dst;
    makePlane(src, from);
    makePlane(dst, to);
    for (auto _ : state) {
        convertSampleRows(src.planes[0], from, rowBytes(from), dst.planes[0], to, rowBytes(to),
                          kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    setPlaneBytes(state, from, to);
}
BENCHMARK_CAPTURE(BM_ConvertSampleRows, uint8_to_float, stUInt8, stFloat);
BENCHMARK_CAPTURE(BM_ConvertSampleRows, uint16_to_float, stUInt16, stFloat);
BENCHMARK_CAPTURE(BM_ConvertSampleRows, float_to_uint8, stFloat, stUInt8);
BENCHMARK_CAPTURE(BM_ConvertSampleRows, float_to_uint16, stFloat, stUInt16);

void BM_StoreFloatRows(benchmark::State& state, SampleType to) {
    Image src;
    Image dst;
    makePlane(src, stFloat);
    makePlane(dst, to);
    for (auto _ : state) {
        storeFloatRows(static_cast<const float*>(src.planes[0]), rowBytes(stFloat), dst.planes[0],
                       to, rowBytes(to), kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    setPlaneBytes(state, stFloat, to);
}
BENCHMARK_CAPTURE(BM_StoreFloatRows, uint8, stUInt8);
BENCHMARK_CAPTURE(BM_StoreFloatRows, uint16, stUInt16);

void BM_ComputeContentHash(benchmark::State& state, SampleType type) {
    Image image;
    makePlane(image, type);
    // Three distinct planes as in a frame: copy plane 0 into a full image.
    Image frame;
    frame.create(kWidth, kHeight, type, false, false, false);
    for (int p = 0; p < 3; ++p) {
        convertSampleRows(image.planes[0], type, 0, frame.planes[p], type, 0, kSamples, 1);
    }
    for (auto _ : state) {
        frame.computeContentHash();
        benchmark::DoNotOptimize(frame.contentHash);
    }
    state.SetBytesProcessed(state.iterations() * 3 * kSamples * bytesPerSampleTable[type]);
}
BENCHMARK_CAPTURE(BM_ComputeContentHash, uint8, stUInt8);
BENCHMARK_CAPTURE(BM_ComputeContentHash, float, stFloat);

}  // namespace
}  // namespace lumora
