#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/FilterRecords.h"
#include "engine/image/Image.h"
#include "ui/preferences/Benchmark.h"

namespace lumora {

// The video benchmark: one iteration filters the current frame of a temporal
// neighbourhood of 2R + 1 generated frames, so a rate is directly the frames
// per second of the video filter at the test's frame size, radius and
// interlacing. The frames hold a generated noise pattern; the profile is
// measured by the engine from a corner of the first frame, so the filter
// does real work on every sample.
class LMBenchmark : public Benchmark {
public:
    LMBenchmark(int colorModelIndex, uint64_t coreLimit);
    ~LMBenchmark() override;

    float framesPerIteration() override { return 1.0f; }
    void prepare(BenchmarkLogCallback log) override;
    void cleanup() override;
    void runIteration() override;
    int64_t measuredIterations() override { return 5; }
    // Whole iterations only for interlaced frames, whose fields restart the
    // engine's progress.
    float iterationProgress() override;
    // "%.3g frames/sec" in the C locale.
    std::string resultText(float fps) override;

    // The prepared frames (2R + 1 while prepared, else 0), for inspection.
    int64_t preparedFrameCount() const { return frameCount; }
    const Image* preparedFrame(int64_t index) const { return frames[index]; }

private:
    void logHeader(BenchmarkLogCallback log);
    void releaseFrames();

    Image output;
    Image** frames = nullptr;
    int64_t cursor = 0;
    int64_t frameCount = 0;
    TemporalSettings temporal;
};

// Fills the frame's three planes by tiling a 389 x 389 tile of values drawn
// from testPatternState, then computes its content hash.
void fillTestFrame(Image& frame);

// The generator state of the test pattern; never reset, so successive
// frames, planes and runs get different values.
extern std::atomic<uint32_t> testPatternState;

}  // namespace lumora
