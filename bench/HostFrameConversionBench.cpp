// Throughput of the host tool's frame conversions on full-HD frames: raw
// stream bytes and PPM rows to and from host frames, as `lumora-host render`
// moves every frame of a piped clip or of frame files, and the plug-in's
// 2.14 host lines to and from float Image rows, as every render reads and
// writes them. Bytes processed count the stream or file bytes, or the host
// frame's.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/foundation/SimdDispatch.h"
#include "host/HostFrameBuffer.h"
#include "host/HostFrameConversion.h"
#include "plugin/HostPixelRows.h"

namespace lumora {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

std::vector<uint8_t> streamBytes(bool sixteenBit) {
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 3 * (sixteenBit ? 2 : 1));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((i * 2654435761u) >> 13);
    return bytes;
}

int32_t componentTypeOf(int64_t fixedPoint) {
    return fixedPoint ? kAVXComponentType_SHORT_2_14 : kAVXComponentType_UCHAR;
}

// Arguments: 16-bit stream, 2.14 host frame.
void BM_HostFrameFromRawBytes(benchmark::State& state) {
    const bool sixteenBit = state.range(0) != 0;
    const int32_t componentType = componentTypeOf(state.range(1));
    const std::vector<uint8_t> bytes = streamBytes(sixteenBit);
    HostFrameBuffer host;
    for (auto _ : state) {
        hostFrameFromRawBytes(bytes.data(), kWidth, kHeight, sixteenBit, componentType, host);
        benchmark::DoNotOptimize(host.bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_HostFrameFromRawBytes)
    ->ArgNames({"sixteen", "fixed"})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_RawBytesFromHostFrame(benchmark::State& state) {
    const bool sixteenBit = state.range(0) != 0;
    const int32_t componentType = componentTypeOf(state.range(1));
    HostFrameBuffer host;
    hostFrameFromRawBytes(streamBytes(sixteenBit).data(), kWidth, kHeight, sixteenBit,
                          componentType, host);
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 3 * (sixteenBit ? 2 : 1));
    const int32_t maxval = sixteenBit ? 65535 : 255;
    for (auto _ : state) {
        rawBytesFromHostFrame(host, maxval, sixteenBit, bytes.data());
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_RawBytesFromHostFrame)
    ->ArgNames({"sixteen", "fixed"})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// PPM pixel data (maxval 255, or 65535 big-endian) into a host frame of the
// same size, as a file reader converts the rows it reads. Arguments: 16-bit
// file, 2.14 host frame.
void BM_HostFrameFromPnmBytes(benchmark::State& state) {
    const bool sixteenBit = state.range(0) != 0;
    const int32_t componentType = componentTypeOf(state.range(1));
    const std::vector<uint8_t> bytes = streamBytes(sixteenBit);
    HostFrameBuffer host;
    host.reshape(kWidth, kHeight, componentType);
    const int32_t maxval = sixteenBit ? 65535 : 255;
    for (auto _ : state) {
        hostLinesFromPnmBytes(bytes.data(), 0, kHeight, 3, maxval, host);
        benchmark::DoNotOptimize(host.bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_HostFrameFromPnmBytes)
    ->ArgNames({"sixteen", "fixed"})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_PnmBytesFromHostFrame(benchmark::State& state) {
    const bool sixteenBit = state.range(0) != 0;
    const int32_t componentType = componentTypeOf(state.range(1));
    HostFrameBuffer host;
    hostFrameFromRawBytes(streamBytes(sixteenBit).data(), kWidth, kHeight, sixteenBit,
                          componentType, host);
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 3 * (sixteenBit ? 2 : 1));
    const int32_t maxval = sixteenBit ? 65535 : 255;
    for (auto _ : state) {
        pnmBytesFromHostLines(host, 0, kHeight, maxval, bytes.data());
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_PnmBytesFromHostFrame)
    ->ArgNames({"sixteen", "fixed"})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// A whole host frame copied into another of the same size, as a writer that
// keeps its own copy of each output frame does.
void BM_HostFrameCopy(benchmark::State& state) {
    HostFrameBuffer source;
    hostFrameFromRawBytes(streamBytes(false).data(), kWidth, kHeight, false,
                          kAVXComponentType_UCHAR, source);
    HostFrameBuffer copy = source;
    for (auto _ : state) {
        copy = source;
        benchmark::DoNotOptimize(copy.bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.bytes.size()));
}
BENCHMARK(BM_HostFrameCopy)->Unit(benchmark::kMillisecond);

// The row kernels on the scalar references (argument 0) or the widest path.
class SimdPathScope {
public:
    explicit SimdPathScope(int64_t widest) : saved_(activeSimdLevel()) {
        setActiveSimdLevel(widest ? detectedSimdLevel() : SimdLevel::scalar);
    }
    ~SimdPathScope() { setActiveSimdLevel(saved_); }

private:
    SimdLevel saved_;
};

// A 2.14 host frame into three float planes and back, a line at a time.
void BM_ImageRowsFromFixed214Lines(benchmark::State& state) {
    const SimdPathScope path(state.range(0));
    HostFrameBuffer host;
    hostFrameFromRawBytes(streamBytes(true).data(), kWidth, kHeight, true,
                          kAVXComponentType_SHORT_2_14, host);
    std::vector<float> planes(size_t(kWidth) * kHeight * 3);
    const int64_t plane = int64_t(kWidth) * kHeight;
    for (auto _ : state) {
        for (int32_t y = 0; y < kHeight; ++y) {
            float* row = planes.data() + int64_t(y) * kWidth;
            readPixelRow214(reinterpret_cast<const int16_t*>(host.line(y)), kWidth, host.positions,
                            row, row + plane, row + 2 * plane);
        }
        benchmark::DoNotOptimize(planes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(host.bytes.size()));
}
BENCHMARK(BM_ImageRowsFromFixed214Lines)
    ->ArgName("widest")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_Fixed214LinesFromImageRows(benchmark::State& state) {
    const SimdPathScope path(state.range(0));
    HostFrameBuffer host;
    hostFrameFromRawBytes(streamBytes(true).data(), kWidth, kHeight, true,
                          kAVXComponentType_SHORT_2_14, host);
    std::vector<float> planes(size_t(kWidth) * kHeight * 3);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = float(i % 2600) * 0.1f - 5.0f;
    const int64_t plane = int64_t(kWidth) * kHeight;
    for (auto _ : state) {
        for (int32_t y = 0; y < kHeight; ++y) {
            const float* row = planes.data() + int64_t(y) * kWidth;
            writePixelRow214(row, row + plane, row + 2 * plane, kWidth, host.positions,
                             reinterpret_cast<int16_t*>(host.line(y)));
        }
        benchmark::DoNotOptimize(host.bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(host.bytes.size()));
}
BENCHMARK(BM_Fixed214LinesFromImageRows)
    ->ArgName("widest")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumora
