#include "engine/temporal/MotionCompensator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "engine/CountedAllocations.h"
#include "engine/FilterRecords.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/Malloc.h"
#include "engine/foundation/MallocTesting.h"
#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/Image.h"
#include "engine/temporal/BlockMotionSearchTesting.h"
#include "engine/temporal/MotionCompensatorTesting.h"

namespace lumora {
namespace {

using testing_support::allocations;
using testing_support::countingAllocations;
using testing_support::countingHostAllocate;
using testing_support::countingHostFree;

// ---- Pictures ----

uint32_t mix(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

// -1..1, a fixed random value per lattice point.
double latticeValue(int64_t x, int64_t y, uint32_t seed) {
    const uint32_t h = mix(uint32_t(x) * 0x9E3779B1U ^ mix(uint32_t(y) + seed));
    return double(h) / 2147483647.5 - 1.0;
}

double smoothNoise(double x, double y, uint32_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ease = [](double t) { return t * t * (3 - 2 * t); };
    const double tx = ease(x - fx), ty = ease(y - fy);
    const int64_t ix = int64_t(fx), iy = int64_t(fy);
    const double top = latticeValue(ix, iy, seed) * (1 - tx) + latticeValue(ix + 1, iy, seed) * tx;
    const double bottom =
        latticeValue(ix, iy + 1, seed) * (1 - tx) + latticeValue(ix + 1, iy + 1, seed) * tx;
    return top * (1 - ty) + bottom * ty;
}

// An endless textured picture (0..255) with detail at every pyramid level:
// per-sample noise for the full resolution, smooth noise for coarser levels.
double texture(int64_t x, int64_t y) {
    const double v = 128 + 30 * latticeValue(x, y, 1) + 35 * smoothNoise(x / 5.0, y / 5.0, 2) +
                     40 * smoothNoise(x / 14.0, y / 14.0, 3);
    return std::clamp(v, 0.0, 255.0);
}

struct Shift {
    int64_t dx, dy;
};

// A frame of the picture seen from (ox, oy); the three planes show
// different but related content, so that every plane's compensation counts.
void cutFrame(Image& image, int64_t width, int64_t height, SampleType type, Shift origin,
              bool singleBuffer = false) {
    ASSERT_TRUE(image.create(width, height, type, singleBuffer, false, true));
    const int planes = singleBuffer ? 1 : 3;
    for (int p = 0; p < planes; ++p) {
        for (int64_t y = 0; y < height; ++y) {
            for (int64_t x = 0; x < width; ++x) {
                const int64_t px = x + origin.dx + (p == 1 ? 1 : 0);
                const int64_t py = y + origin.dy + (p == 2 ? 1 : 0);
                const double v = texture(px, py);
                const int64_t i = y * width + x;
                switch (type) {
                    case stUInt8:
                        static_cast<uint8_t*>(image.planes[p])[i] = uint8_t(std::lround(v));
                        break;
                    case stUInt16:
                        static_cast<uint16_t*>(image.planes[p])[i] =
                            uint16_t(std::lround(v * 257.0));
                        break;
                    case stFloat:
                        static_cast<float*>(image.planes[p])[i] = float(v);
                        break;
                }
            }
        }
    }
    image.computeContentHash();
}

void fillUniform(Image& image, int64_t width, int64_t height, SampleType type, double value) {
    ASSERT_TRUE(image.create(width, height, type, false, false, true));
    for (int p = 0; p < 3; ++p) {
        for (int64_t i = 0; i < width * height; ++i) {
            switch (type) {
                case stUInt8:
                    static_cast<uint8_t*>(image.planes[p])[i] = uint8_t(value);
                    break;
                case stUInt16:
                    static_cast<uint16_t*>(image.planes[p])[i] = uint16_t(value);
                    break;
                case stFloat:
                    static_cast<float*>(image.planes[p])[i] = float(value);
                    break;
            }
        }
    }
    image.computeContentHash();
}

double sampleAt(const Image& image, int p, int64_t x, int64_t y) {
    const int64_t i = y * image.width + x;
    switch (image.sampleType) {
        case stUInt8:
            return static_cast<const uint8_t*>(image.planes[p])[i];
        case stUInt16:
            return static_cast<const uint16_t*>(image.planes[p])[i];
        case stFloat:
            return static_cast<const float*>(image.planes[p])[i];
    }
    return 0;
}

bool samePixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.sampleType != b.sampleType) return false;
    const size_t bytes = size_t(a.width * a.height * a.bytesPerSample);
    for (int p = 0; p < (a.singleBuffer ? 1 : 3); ++p) {
        if (std::memcmp(a.planes[p], b.planes[p], bytes) != 0) return false;
    }
    return true;
}

// ---- Scopes for the process-wide knobs ----

class ThreadCountScope {
public:
    explicit ThreadCountScope(int64_t count) : saved_(cpuThreadCount) { cpuThreadCount = count; }
    ~ThreadCountScope() { cpuThreadCount = saved_; }

private:
    int64_t saved_;
};

std::atomic<int64_t> pyramidBuilds{0};
std::thread::id callingThread;
std::atomic<uint32_t> failingHash{0};
MotionCompensator* stoppingCompensator = nullptr;

void countBuild(const Image&) {
    ++pyramidBuilds;
}

class PyramidProbeScope {
public:
    explicit PyramidProbeScope(PyramidBuildProbe probe) {
        callingThread = std::this_thread::get_id();
        pyramidBuilds = 0;
        setPyramidBuildProbeForTesting(probe);
    }
    ~PyramidProbeScope() { setPyramidBuildProbeForTesting(nullptr); }
};

class SearchProbeScope {
public:
    explicit SearchProbeScope(BlockSearchProbe probe) {
        callingThread = std::this_thread::get_id();
        setBlockSearchProbeForTesting(probe);
    }
    ~SearchProbeScope() { setBlockSearchProbeForTesting(nullptr); }
};

// ---- A window to compensate ----

constexpr int64_t kBase = 1000;  // where the current frame sits on the picture

// The current frame and its neighbours, each showing the picture moved by
// its shift: a block at b of the current frame lies at b + shift in it.
class Window {
public:
    Window(int64_t width, int64_t height, SampleType type, const std::vector<Shift>& shifts,
           bool singleBuffer = false)
        : n(int64_t(shifts.size())), shifts_(shifts) {
        const Shift currentOrigin = {kBase, kBase};
        cutFrame(current, width, height, type, currentOrigin, singleBuffer);
        for (int64_t i = 0; i < n; ++i) {
            neighbours[i] = std::make_unique<Image>();
            outputs[i] = std::make_unique<Image>();
            cutFrame(*neighbours[i], width, height, type,
                     {currentOrigin.dx - shifts[i].dx, currentOrigin.dy - shifts[i].dy},
                     singleBuffer);
        }
    }

    bool compensate(MotionCompensator& compensator, int32_t frameStructure = fsFrame) {
        const Image* in[kMaxMotionNeighbours];
        Image* out[kMaxMotionNeighbours];
        for (int64_t i = 0; i < n; ++i) {
            in[i] = neighbours[i].get();
            out[i] = outputs[i].get();
        }
        return compensator.compensate(in, out, &current, frameStructure, n, measures, stacks.get());
    }

    // Every stack is balanced again after a frame, whatever its outcome.
    void expectStacksBalanced() const {
        for (int k = 0; k < 32; ++k) EXPECT_EQ(stacks[k].frameDepth(), 0) << "stack " << k;
    }

    int64_t n;
    Image current;
    std::unique_ptr<Image> neighbours[kMaxMotionNeighbours];
    std::unique_ptr<Image> outputs[kMaxMotionNeighbours];
    MotionMeasures measures[kMaxMotionNeighbours];
    std::unique_ptr<GrowingMemoryStack[]> stacks{new GrowingMemoryStack[32]};

private:
    std::vector<Shift> shifts_;
};

const std::vector<Shift> kFourShifts = {{3, -2}, {-5, 4}, {9, 7}, {-12, -6}};

// ---- Level measures ----

// A 720 x 576 frame has 6 levels, a 288-line field 5, a 40 x 40 frame 2:
// the measures of the levels that do not exist are -1. Levels of at least
// 32 x 32 always have blocks with a match; smaller ones may have none.
TEST(MotionCompensator, MeasuresExistForThePyramidLevelsOnly) {
    struct Case {
        int64_t width, height, levels, levelsOf32;
    };
    ThreadCountScope threads(4);
    for (const Case c : {Case{720, 576, 6, 5}, Case{720, 288, 5, 4}, Case{40, 40, 2, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        Window window(c.width, c.height, stUInt8, {{2, 1}, {-1, -2}}, true);
        MotionCompensator compensator;
        ASSERT_TRUE(window.compensate(compensator));
        for (int64_t i = 0; i < window.n; ++i) {
            for (int64_t m = 0; m < kMaxMotionLevels; ++m) {
                if (m < c.levelsOf32) {
                    EXPECT_GE(window.measures[i][m], 0) << i << " level " << m;
                } else if (m >= c.levels) {
                    EXPECT_EQ(window.measures[i][m], kNoMeasure) << i << " level " << m;
                }
            }
        }
    }
}

// ---- Compensation results ----

TEST(MotionCompensator, UniformFramesComeBackExactlyOrWithinFloatRounding) {
    struct Case {
        SampleType type;
        double value;
    };
    ThreadCountScope threads(3);
    for (const Case c : {Case{stUInt8, 0}, Case{stUInt8, 77}, Case{stUInt8, 255}, Case{stUInt16, 1},
                         Case{stUInt16, 40000}, Case{stUInt16, 65535}, Case{stFloat, 0.5},
                         Case{stFloat, 254.75}}) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " value " << c.value);
        Window window(90, 70, c.type, {{0, 0}, {0, 0}});
        fillUniform(window.current, 90, 70, c.type, c.value);
        for (int64_t i = 0; i < window.n; ++i)
            fillUniform(*window.neighbours[i], 90, 70, c.type, c.value);
        MotionCompensator compensator;
        ASSERT_TRUE(window.compensate(compensator));
        for (int64_t i = 0; i < window.n; ++i) {
            const Image& out = *window.outputs[i];
            ASSERT_EQ(out.width, 90);
            ASSERT_EQ(out.sampleType, c.type);
            for (int p = 0; p < 3; ++p)
                for (int64_t y = 0; y < 70; ++y)
                    for (int64_t x = 0; x < 90; ++x) {
                        const double v = sampleAt(out, p, x, y);
                        if (c.type == stFloat)
                            ASSERT_NEAR(v, c.value, 1e-5 * (1 + c.value)) << x << ", " << y;
                        else
                            ASSERT_EQ(v, c.value) << x << ", " << y;
                    }
        }
    }
}

// Neighbours showing the picture moved by known amounts come back aligned
// with the current frame: exactly for 8 and 16 bits, within float rounding,
// wherever the windows read inside the neighbour.
TEST(MotionCompensator, ShiftedNeighboursAreCompensatedBack) {
    ThreadCountScope threads(4);
    for (SampleType type : {stUInt8, stUInt16, stFloat}) {
        SCOPED_TRACE(::testing::Message() << "type " << type);
        Window window(176, 144, type, kFourShifts);
        MotionCompensator compensator;
        ASSERT_TRUE(window.compensate(compensator));
        for (int64_t i = 0; i < window.n; ++i) {
            SCOPED_TRACE(::testing::Message() << "neighbour " << i);
            const Shift s = kFourShifts[size_t(i)];
            const int64_t rx = 32 + std::abs(s.dx), ry = 32 + std::abs(s.dy);
            double worst = 0;
            for (int p = 0; p < 3; ++p)
                for (int64_t y = ry; y < 144 - ry; ++y)
                    for (int64_t x = rx; x < 176 - rx; ++x) {
                        const double d = std::abs(sampleAt(*window.outputs[i], p, x, y) -
                                                  sampleAt(window.current, p, x, y));
                        worst = std::max(worst, d);
                    }
            EXPECT_LE(worst, type == stFloat ? 1e-3 : 0.0);
        }
    }
}

// One neighbour and one thread: all work on the calling thread, no plane
// threads; single-buffer frames compensate plane 0 only.
TEST(MotionCompensator, SingleThreadAndSingleBufferFrames) {
    ThreadCountScope threads(1);
    Image current, neighbour, output;
    cutFrame(current, 96, 80, stUInt8, {kBase, kBase}, true);
    cutFrame(neighbour, 96, 80, stUInt8, {kBase - 4, kBase + 3}, true);
    const Image* in[1] = {&neighbour};
    Image* out[1] = {&output};
    MotionMeasures measures[1];
    std::unique_ptr<GrowingMemoryStack[]> stacks(new GrowingMemoryStack[32]);
    MotionCompensator compensator;
    ASSERT_TRUE(compensator.compensate(in, out, &current, fsFrame, 1, measures, stacks.get()));
    EXPECT_TRUE(output.singleBuffer);
    EXPECT_EQ(output.contentHash, Image::kUnknownHash);
    for (int64_t y = 36; y < 80 - 36; ++y)
        for (int64_t x = 36; x < 96 - 36; ++x)
            ASSERT_EQ(sampleAt(output, 0, x, y), sampleAt(current, 0, x, y)) << x << ", " << y;
}

TEST(MotionCompensator, ResultsAreBitIdenticalForEveryThreadCount) {
    const std::vector<Shift> shifts = {{1, 0}, {-2, 1}, {4, -3}, {-6, 2}, {7, 7}, {-9, -4}};
    for (SampleType type : {stUInt8, stFloat}) {
        SCOPED_TRACE(::testing::Message() << "type " << type);
        Window window(150, 100, type, shifts);
        Image reference[6];
        MotionMeasures referenceMeasures[6];
        for (int64_t count : {1, 2, 3, 5, 8}) {
            SCOPED_TRACE(::testing::Message() << count << " threads");
            ThreadCountScope threads(count);
            MotionCompensator compensator;
            ASSERT_TRUE(window.compensate(compensator));
            for (int64_t i = 0; i < window.n; ++i) {
                if (count == 1) {
                    Image::copyFrom(reference[i], *window.outputs[i]);
                    std::memcpy(referenceMeasures[i], window.measures[i], sizeof(MotionMeasures));
                    continue;
                }
                EXPECT_TRUE(samePixels(*window.outputs[i], reference[i])) << i;
                EXPECT_EQ(0, std::memcmp(window.measures[i], referenceMeasures[i],
                                         sizeof(MotionMeasures)))
                    << i;
            }
        }
    }
}

// ---- Pyramid cache ----

// Frames F0..F6 of a clip; the window of radius 2 around F(c) in window
// order: F(c), F(c+1), F(c-1), F(c+2), F(c-2).
class Clip {
public:
    Clip() {
        for (int64_t f = 0; f < 7; ++f)
            cutFrame(frames[f], 96, 64, stUInt8, {kBase + 3 * f, kBase});
    }

    bool compensateAround(MotionCompensator& compensator, int64_t c, int32_t structure = fsFrame) {
        const Image* in[4] = {&frames[c + 1], &frames[c - 1], &frames[c + 2], &frames[c - 2]};
        Image* out[4] = {&outputs[0], &outputs[1], &outputs[2], &outputs[3]};
        return compensator.compensate(in, out, &frames[c], structure, 4, measures, stacks.get());
    }

    Image frames[7];
    Image outputs[4];
    MotionMeasures measures[4];
    std::unique_ptr<GrowingMemoryStack[]> stacks{new GrowingMemoryStack[32]};
};

// Frames after the first: the pool's threads are reused, and neither the
// engine's allocator nor operator new is called.

TEST(MotionCompensator, FramesAfterTheFirstMakeNoThreadAndAllocateNothing) {
    ThreadCountScope threads(4);
    setHostAllocator(countingHostAllocate, countingHostFree);
    {
        std::vector<Image> frames(9);
        for (int64_t f = 0; f < 9; ++f)
            cutFrame(frames[size_t(f)], 256, 192, stUInt8, {kBase + 3 * f, kBase + f});
        Image outputs[4];
        MotionMeasures measures[4];
        std::unique_ptr<GrowingMemoryStack[]> stacks(new GrowingMemoryStack[32]);
        MotionCompensator compensator;
        const auto compensateAround = [&](int64_t c) {
            const Image* in[4] = {&frames[size_t(c + 1)], &frames[size_t(c - 1)],
                                  &frames[size_t(c + 2)], &frames[size_t(c - 2)]};
            Image* out[4] = {&outputs[0], &outputs[1], &outputs[2], &outputs[3]};
            return compensator.compensate(in, out, &frames[size_t(c)], fsFrame, 4, measures,
                                          stacks.get());
        };
        ASSERT_TRUE(compensateAround(2));
        const int64_t threadsAfterFirst = compensator.threadsCreated();
        EXPECT_EQ(threadsAfterFirst, 3);
        allocations = 0;
        countingAllocations = true;
        for (int64_t c = 3; c <= 6; ++c) ASSERT_TRUE(compensateAround(c));
        countingAllocations = false;
        EXPECT_EQ(allocations.load(), 0);
        EXPECT_EQ(compensator.threadsCreated(), threadsAfterFirst);
    }
    resetHostAllocatorForTesting();
}

TEST(MotionCompensator, SlidingTheWindowByOneFrameBuildsExactlyOnePyramid) {
    ThreadCountScope threads(4);
    PyramidProbeScope probe(&countBuild);
    Clip clip;
    MotionCompensator compensator;
    ASSERT_TRUE(clip.compensateAround(compensator, 2));
    EXPECT_EQ(pyramidBuilds.load(), 5);
    for (int64_t c : {3, 4}) {
        pyramidBuilds = 0;
        ASSERT_TRUE(clip.compensateAround(compensator, c));
        EXPECT_EQ(pyramidBuilds.load(), 1) << "window around " << c;
    }
    // The same window again builds nothing.
    pyramidBuilds = 0;
    ASSERT_TRUE(clip.compensateAround(compensator, 4));
    EXPECT_EQ(pyramidBuilds.load(), 0);
}

TEST(MotionCompensator, ImagesWithTheSameContentHashShareOnePyramid) {
    ThreadCountScope threads(1);
    PyramidProbeScope probe(&countBuild);
    Clip clip;
    Image::copyFrom(clip.frames[3], clip.frames[1]);  // a repeated frame
    Image::copyFrom(clip.frames[4], clip.frames[0]);
    MotionCompensator compensator;
    ASSERT_TRUE(clip.compensateAround(compensator, 2));
    EXPECT_EQ(pyramidBuilds.load(), 3);
}

// Both fields of a frame carry the frame's content hash: second fields keep
// pyramids of their own, and a progressive frame drops them.
TEST(MotionCompensator, SecondFieldsNeverReuseFirstFieldPyramids) {
    ThreadCountScope threads(2);
    PyramidProbeScope probe(&countBuild);
    Clip first, second;
    for (int64_t f = 0; f < 7; ++f) {
        cutFrame(second.frames[f], 96, 64, stUInt8, {kBase + 3 * f, kBase + 1});
        second.frames[f].contentHash = first.frames[f].contentHash;
    }
    MotionCompensator compensator;
    ASSERT_TRUE(first.compensateAround(compensator, 2, fsField1));
    ASSERT_TRUE(second.compensateAround(compensator, 2, fsField2));
    EXPECT_EQ(pyramidBuilds.load(), 10);

    // The second field's results are those of a compensator that never saw
    // the first field.
    Clip fresh;
    for (int64_t f = 0; f < 7; ++f) Image::copyFrom(fresh.frames[f], second.frames[f]);
    MotionCompensator other;
    ASSERT_TRUE(fresh.compensateAround(other, 2, fsField2));
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(samePixels(second.outputs[k], fresh.outputs[k])) << k;

    pyramidBuilds = 0;
    ASSERT_TRUE(first.compensateAround(compensator, 2, fsFrame));
    EXPECT_EQ(pyramidBuilds.load(), 0);
    ASSERT_TRUE(second.compensateAround(compensator, 2, fsField2));
    EXPECT_EQ(pyramidBuilds.load(), 5);
}

// Unknown content (hash 1) is never taken from the cache, and an empty slot
// is never mistaken for the pyramid of an image whose hash happens to be 0.
TEST(MotionCompensator, UnknownOrZeroHashesNeverMatchStaleSlots) {
    ThreadCountScope threads(2);
    Clip clip;
    Clip expected;
    for (int64_t f = 0; f < 7; ++f) Image::copyFrom(expected.frames[f], clip.frames[f]);
    MotionCompensator reference;
    ASSERT_TRUE(expected.compensateAround(reference, 3));

    MotionCompensator compensator;
    clip.frames[3].contentHash = 0;  // the first image looked up in fresh slots
    ASSERT_TRUE(clip.compensateAround(compensator, 3));
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(samePixels(clip.outputs[k], expected.outputs[k])) << k;

    // Same unknown hash, other pictures: each is built anew.
    Clip unknown;
    for (int64_t f = 0; f < 7; ++f) unknown.frames[f].contentHash = Image::kUnknownHash;
    ASSERT_TRUE(unknown.compensateAround(compensator, 2));
    for (int64_t f = 0; f < 7; ++f)
        cutFrame(unknown.frames[f], 96, 64, stUInt8, {kBase + 3 * f + 1, kBase + 2});
    for (int64_t f = 0; f < 7; ++f) unknown.frames[f].contentHash = Image::kUnknownHash;
    Clip check;
    for (int64_t f = 0; f < 7; ++f) Image::copyFrom(check.frames[f], unknown.frames[f]);
    MotionCompensator fresh;
    ASSERT_TRUE(check.compensateAround(fresh, 2));
    ASSERT_TRUE(unknown.compensateAround(compensator, 2));
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(samePixels(unknown.outputs[k], check.outputs[k])) << k;
}

// ---- Stop and failure ----

void stopOnBuild(const Image&) {
    stoppingCompensator->requestStop();
}

class AlwaysTerminated : public TerminateNotifier {
public:
    bool isTerminated() override { return true; }
};

TEST(MotionCompensator, StopEndsTheFrameWithFalse) {
    ThreadCountScope threads(2);
    {
        Window window(96, 64, stUInt8, kFourShifts);
        MotionCompensator compensator;
        stoppingCompensator = &compensator;
        PyramidProbeScope probe(&stopOnBuild);
        EXPECT_FALSE(window.compensate(compensator));
        window.expectStacksBalanced();
    }
    {
        Window window(96, 64, stUInt8, kFourShifts);
        MotionCompensator compensator;
        AlwaysTerminated terminated;
        compensator.setTerminateNotifier(&terminated);
        EXPECT_FALSE(window.compensate(compensator));
        for (int64_t i = 0; i < window.n; ++i) {
            EXPECT_EQ(window.outputs[i]->allocated, 0) << i;  // left as they were
            for (int64_t m = 0; m < kMaxMotionLevels; ++m)
                EXPECT_EQ(window.measures[i][m], kNoMeasure);
        }
        // The stop lives for one call.
        compensator.setTerminateNotifier(nullptr);
        EXPECT_TRUE(window.compensate(compensator));
    }
}

std::atomic<bool> poolThreadFailed{false};

// Pool threads fail every block they search. The calling thread, which
// takes blocks from the same counter, holds a block of the lower half of
// the finest level (rows 48 and below exist only there in the 128 x 96
// window) until a pool thread has failed, at most 5 s: the pool threads
// then always find blocks left, however late the system starts them.
void failBlockSearchOffTheCallingThread(const MotionBlock& block) {
    if (std::this_thread::get_id() != callingThread) {
        poolThreadFailed = true;
        throw std::bad_alloc();
    }
    if (block.y < 48) return;
    for (int i = 0; i < 5000 && !poolThreadFailed.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void failBuildOfOneImage(const Image& image) {
    if (image.contentHash == failingHash.load()) throw std::bad_alloc();
}

// An allocation failure inside a motion thread ends the frame's motion work
// with a failure result; the process lives on and the next frame works.
TEST(MotionCompensator, ExceptionsInMotionThreadsFailTheFrameNotTheProcess) {
    ThreadCountScope threads(4);
    Window window(128, 96, stUInt8, kFourShifts);
    MotionCompensator compensator;
    {
        poolThreadFailed = false;
        SearchProbeScope probe(&failBlockSearchOffTheCallingThread);
        EXPECT_FALSE(window.compensate(compensator));
        window.expectStacksBalanced();
    }
    {
        PyramidProbeScope probe(&failBuildOfOneImage);  // built on a worker or the caller
        failingHash = window.neighbours[2]->contentHash;
        MotionCompensator another;
        EXPECT_FALSE(window.compensate(another));
        window.expectStacksBalanced();
    }
    {
        PyramidProbeScope probe(&failBuildOfOneImage);  // the current frame's own pyramid
        failingHash = window.current.contentHash;
        MotionCompensator another;
        EXPECT_FALSE(window.compensate(another));
    }
    Window expected(128, 96, stUInt8, kFourShifts);
    MotionCompensator fresh;
    ASSERT_TRUE(expected.compensate(fresh));
    ASSERT_TRUE(window.compensate(compensator));
    for (int64_t i = 0; i < window.n; ++i)
        EXPECT_TRUE(samePixels(*window.outputs[i], *expected.outputs[i])) << i;
}

TEST(MotionCompensator, RejectsWindowsItCannotReadSafely) {
    ThreadCountScope threads(2);
    Window window(96, 64, stUInt8, {{1, 1}, {2, 2}});
    MotionCompensator compensator;
    cutFrame(*window.neighbours[1], 96, 48, stUInt8, {kBase, kBase});  // another size
    EXPECT_FALSE(window.compensate(compensator));
    cutFrame(*window.neighbours[1], 96, 64, stUInt16, {kBase, kBase});  // another type
    EXPECT_FALSE(window.compensate(compensator));
    window.neighbours[1]->release();  // no pixels
    EXPECT_FALSE(window.compensate(compensator));
    cutFrame(*window.neighbours[1], 96, 64, stUInt8, {kBase, kBase});
    EXPECT_TRUE(window.compensate(compensator));
}

}  // namespace
}  // namespace lumora
