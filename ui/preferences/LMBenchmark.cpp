#include "ui/preferences/LMBenchmark.h"

#include <algorithm>
#include <cstring>

#include "gpu/PerformanceSettings.h"
#include "profiles/ProfileBuilding.h"
#include "ui/preferences/BenchmarkTexts.h"

namespace lumora {

std::atomic<uint32_t> testPatternState{0x2545F491u};

namespace {

constexpr int64_t kTileSide = 389;
constexpr int64_t kProfileCornerSide = 256;

// Xorshift32: well spread values, and a state that carries over.
uint8_t nextPatternValue(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return uint8_t(state >> 24);
}

void fillTilePlane(void* plane, SampleType type, uint32_t& state) {
    const int64_t count = kTileSide * kTileSide;
    switch (type) {
        case stUInt8: {
            auto* samples = static_cast<uint8_t*>(plane);
            for (int64_t i = 0; i < count; ++i) samples[i] = nextPatternValue(state);
            break;
        }
        case stUInt16: {
            auto* samples = static_cast<uint16_t*>(plane);
            for (int64_t i = 0; i < count; ++i) {
                samples[i] = uint16_t(float(nextPatternValue(state)) / 255.0f * 65535.0f);
            }
            break;
        }
        case stFloat: {
            auto* samples = static_cast<float*>(plane);
            for (int64_t i = 0; i < count; ++i) samples[i] = float(nextPatternValue(state));
            break;
        }
    }
}

// Frame row y takes tile row y mod 389, repeated from column 0.
void tilePlane(const void* tilePlane, void* framePlane, int64_t width, int64_t height,
               int64_t bytesPerSample) {
    const auto* tile = static_cast<const uint8_t*>(tilePlane);
    auto* frame = static_cast<uint8_t*>(framePlane);
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* tileRow = tile + (y % kTileSide) * kTileSide * bytesPerSample;
        uint8_t* row = frame + y * width * bytesPerSample;
        for (int64_t x = 0; x < width; x += kTileSide) {
            const int64_t piece = std::min(kTileSide, width - x);
            std::memcpy(row + x * bytesPerSample, tileRow, size_t(piece * bytesPerSample));
        }
    }
}

}  // namespace

void fillTestFrame(Image& frame) {
    Image tile;
    tile.create(kTileSide, kTileSide, frame.sampleType, false, false, false);
    uint32_t state = testPatternState.load();
    for (int p = 0; p < 3; ++p) fillTilePlane(tile.planes[p], tile.sampleType, state);
    testPatternState = state;
    const int planes = frame.singleBuffer ? 1 : 3;
    for (int p = 0; p < planes; ++p) {
        tilePlane(tile.planes[p], frame.planes[p], frame.width, frame.height, frame.bytesPerSample);
    }
    frame.computeContentHash();
}

LMBenchmark::LMBenchmark(int colorModelIndex, uint64_t coreLimit)
    : Benchmark(colorModelIndex, coreLimit) {}

LMBenchmark::~LMBenchmark() {
    releaseFrames();
}

void LMBenchmark::logHeader(BenchmarkLogCallback log) {
    log(this, "Frame: " + frameText(frameWidth_, frameHeight_, interlaced_ != 0, temporalRadius_),
        true);
    std::string resources =
        "Running the test data set on up to " + countText(benchmarkCoreLimit, "CPU core");
    const uint8_t devices = livePerformanceSettings.deviceCount;
    if (devices != 0) resources += " and on up to " + countText(devices, "GPU");
    log(this, resources, true);
}

void LMBenchmark::prepare(BenchmarkLogCallback log) {
    Benchmark::prepare(log);
    if (log != nullptr) logHeader(log);
    releaseFrames();
    const int64_t count = 2 * int64_t(temporalRadius_) + 1;
    frames = new Image*[size_t(count)]();
    frameCount = count;
    const auto type = SampleType(sampleType_);
    for (int64_t k = 0; k < count; ++k) {
        frames[k] = new Image;
        frames[k]->create(int64_t(frameWidth_), int64_t(frameHeight_), type, false, false, false);
        frames[k]->frameStructure = interlaced_ != 0 ? fsFieldsStacked : fsFrame;
        fillTestFrame(*frames[k]);
    }
    Image corner;
    frames[0]->cropTo(0, 0, std::min<int64_t>(int64_t(frameWidth_), kProfileCornerSide),
                      std::min<int64_t>(int64_t(frameHeight_), kProfileCornerSide), corner, type);
    buildNoiseProfile(engine, corner, true);
    temporal = TemporalSettings();
    temporal.temporalRadius = int32_t(temporalRadius_);
    temporal.thresholdFactor = 1.0f;
    engine.setTemporalSettings(&temporal);
    cursor = 0;
}

void LMBenchmark::runIteration() {
    engine.filterFrame(frames, output);
    noteFrameOutcome(engine.frameOutcome());
    frames[cursor]->contentHash += 1;
    cursor = cursor + 1 == frameCount ? 0 : cursor + 1;
}

float LMBenchmark::iterationProgress() {
    return interlaced_ != 0 ? 0.0f : Benchmark::iterationProgress();
}

std::string LMBenchmark::resultText(float fps) {
    return rateText(fps) + " frames/sec";
}

void LMBenchmark::releaseFrames() {
    for (int64_t k = 0; k < frameCount; ++k) delete frames[k];
    delete[] frames;
    frames = nullptr;
    frameCount = 0;
}

void LMBenchmark::cleanup() {
    releaseFrames();
    output.release();
    Benchmark::cleanup();
}

}  // namespace lumora
