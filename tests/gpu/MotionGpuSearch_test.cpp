// The motion search with its fine levels on a GPU slot (the portable CPU
// runtime through the OpenCL kernel sets) against the CPU search, with
// faults injected at each step, and the compensator with and without a slot.

#include "engine/gpustages/MotionGpuSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "GpuSlotStandIn.h"
#include "GpuTestSupport.h"
#include "engine/PoclSlotFixture.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/gpustages/BlockMotionSearchGpu.h"
#include "engine/image/Image.h"
#include "engine/scheduling/WorkerPool.h"
#include "engine/temporal/MotionCompensator.h"
#include "engine/temporal/MotionState.h"
#include "gpu/GPUError.h"
#include "gpu/GpuFaultInjection.h"
#include "gpu/KernelSetLimits.h"
#include "gpu/opencl/GPUOpenCLApi.h"
#include "gpu/opencl/OpenClFilterKernels.h"
#include "gpu/opencl/OpenClMotionKernels.h"
#include "opencl/OpenClTestSupport.h"

namespace lumora {
namespace {

uint32_t mix(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

// A textured picture with detail at every pyramid level.
double texture(double x, double y) {
    return 128 + 45 * std::sin(0.21 * x + 0.07 * y) * std::cos(0.13 * y - 0.05 * x) +
           30 * std::sin(0.011 * x * 3.1 + 0.017 * y) + 25 * std::cos(0.6 * x + 0.4 * y);
}

// Frame `frame` of a noisy clip: the picture moves by (2 frame, -frame), a
// square in the middle by (-3 frame, 2 frame), plus noise of its own.
void cutFrame(Image& image, int64_t width, int64_t height, int frame) {
    ASSERT_TRUE(image.create(width, height, stUInt8, false, false, true));
    for (int p = 0; p < 3; ++p) {
        auto* samples = static_cast<uint8_t*>(image.planes[p]);
        for (int64_t y = 0; y < height; ++y) {
            for (int64_t x = 0; x < width; ++x) {
                const bool square =
                    std::abs(x - width / 2) < width / 6 && std::abs(y - height / 2) < height / 6;
                const double sx = x + (square ? -3 : 2) * frame + p;
                const double sy = y + (square ? 2 : -1) * frame;
                const double noise =
                    double(mix(uint32_t((y * width + x) * 7 + frame * 1000003 + p)) % 25) - 12;
                samples[y * width + x] = uint8_t(std::clamp(texture(sx, sy) + noise, 0.0, 255.0));
            }
        }
    }
    image.computeContentHash();
}

struct SearchResult {
    std::vector<MotionBlock> level0;
    int64_t measures[kMaxMotionLevels];
};

// Block arrays for every level of a geometry.
struct Blocks {
    explicit Blocks(const MotionLevelGeometry& g) {
        for (int64_t m = 0; m < g.levelCount; ++m) {
            storage[m].resize(size_t(g.blockCount(m)));
            levels[m] = storage[m].data();
        }
    }
    std::vector<MotionBlock> storage[kMaxMotionLevels];
    MotionBlock* levels[kMaxMotionLevels] = {};
};

void expectSameSearch(const SearchResult& cpu, const SearchResult& gpu, int64_t levelCount) {
    ASSERT_EQ(cpu.level0.size(), gpu.level0.size());
    for (size_t i = 0; i < cpu.level0.size(); ++i) {
        const MotionBlock& a = cpu.level0[i];
        const MotionBlock& b = gpu.level0[i];
        ASSERT_EQ(a.x, b.x) << "block " << i;
        ASSERT_EQ(a.y, b.y) << "block " << i;
        ASSERT_EQ(a.vx, b.vx) << "block " << i;
        ASSERT_EQ(a.vy, b.vy) << "block " << i;
        ASSERT_EQ(a.sad, b.sad) << "block " << i;
    }
    for (int64_t m = 0; m < levelCount; ++m) EXPECT_EQ(cpu.measures[m], gpu.measures[m]) << m;
}

class MotionGpuSearchTest : public test::PoclSlotFixture<> {
protected:
    void SetUp() override {
        test::PoclSlotFixture<>::SetUp();
        if (!registered_) return;
        slot_->offerSlot(slotStack_.get());
        GpuFaultInjection::reset();
    }
    void TearDown() override {
        if (!registered_) return;
        GpuFaultInjection::reset();
        hostStack_.releaseCachedBlocks();
        test::PoclSlotFixture<>::TearDown();
    }

    // The window: frame 0 is the current frame, frames 1 .. n the neighbours.
    void makeWindow(int64_t width, int64_t height, int n) {
        frames_.clear();
        for (int f = 0; f <= n; ++f) {
            frames_.push_back(std::make_unique<Image>());
            cutFrame(*frames_.back(), width, height, f);
        }
        state_ = std::make_unique<MotionState>();
        state_->rebuild(width, height, stUInt8, n, false);
        current_ = state_->getPyramid(*frames_[0]);
    }
    const MotionLevelGeometry& geometry() const { return state_->geometry(); }
    const PlaneDescriptor* neighbourPyramid(int k) { return state_->getPyramid(*frames_[k]); }

    SearchResult cpuSearch(int k) {
        const MotionLevelGeometry& g = geometry();
        Blocks blocks(g);
        SearchResult result;
        std::fill(std::begin(result.measures), std::end(result.measures), kNoMeasure);
        clearBlockPredictions(blocks.levels[g.levelCount - 1], g.blockCount(g.levelCount - 1));
        searchLevels(neighbourPyramid(k), current_, blocks.levels, result.measures,
                     g.levelCount - 1, 0, nullptr);
        result.level0 = blocks.storage[0];
        return result;
    }
    // Neighbours 1 .. n searched together, as the compensator does.
    std::vector<SearchResult> windowSearch(MotionGpuSearch& gpu, int n) {
        const MotionLevelGeometry& g = geometry();
        std::vector<SearchResult> results(static_cast<size_t>(n));
        std::vector<std::unique_ptr<Blocks>> blocks;
        std::vector<NeighbourSearch> searches;
        for (int k = 0; k < n; ++k) {
            blocks.push_back(std::make_unique<Blocks>(g));
            std::fill(std::begin(results[k].measures), std::end(results[k].measures), kNoMeasure);
            clearBlockPredictions(blocks[k]->levels[g.levelCount - 1],
                                  g.blockCount(g.levelCount - 1));
            searches.push_back({neighbourPyramid(k + 1), blocks[k]->levels, results[k].measures});
        }
        EXPECT_TRUE(
            gpu.searchWindow(searches.data(), n, &hostStack_, pool_, 3, [] { return false; }));
        for (int k = 0; k < n; ++k) results[k].level0 = blocks[k]->storage[0];
        return results;
    }

    GrowingMemoryStack hostStack_;
    WorkerPool pool_;
    std::vector<std::unique_ptr<Image>> frames_;
    std::unique_ptr<MotionState> state_;
    const PlaneDescriptor* current_ = nullptr;
    std::atomic<uint8_t> gpuFailed_{0};
    PXCriticalSection locks_[kMotionDeviceLocks];
};

TEST(MotionGpuLevels, PackedOffsetsAndTheChosenLevel) {
    // 4000, 1000, 260, 70, 20 and 6 blocks.
    const MotionLevelGeometry g = computeMotionLevels(1280, 800);
    EXPECT_EQ(packedBlockOffset(g, 0), 0);
    EXPECT_EQ(packedBlockOffset(g, 1), 4000);
    EXPECT_EQ(packedBlockOffset(g, 2), 5000);
    EXPECT_EQ(packedBlockOffset(g, 3), 5260);
    EXPECT_EQ(packedBlockOffset(g, 4), 5332);  // 70 + 3 rounded down to 72
    EXPECT_EQ(packedBlockOffset(g, 5), 5352);  // 20 + 3 rounded down to 20
    EXPECT_EQ(packedBlockCount(g, 5), 5358);
    EXPECT_EQ(MotionGpuSearch::chooseGpuLevel(g, 1000), 1);
    EXPECT_EQ(MotionGpuSearch::chooseGpuLevel(g, 700), 1);
    EXPECT_EQ(MotionGpuSearch::chooseGpuLevel(g, 1001), 0);
    EXPECT_EQ(MotionGpuSearch::chooseGpuLevel(g, 4001), -1);
    EXPECT_EQ(MotionGpuSearch::chooseGpuLevel(g, 1), 5);
}

TEST_F(MotionGpuSearchTest, GpuLevelsGiveTheCpuSearchExactly) {
    struct Case {
        int64_t width, height;
        uint64_t minLevelSize;
        int64_t gpuLevel;
    };
    // One GPU level, two, and all five levels (the coarsest predictions
    // zero-filled on the device).
    for (const Case& c :
         {Case{640, 400, 1000, 0}, Case{1280, 800, 1000, 1}, Case{640, 400, 1, 4}}) {
        SCOPED_TRACE(testing::Message()
                     << c.width << " x " << c.height << ", min " << c.minLevelSize);
        slot_->limits().motionMinLevelSize = c.minLevelSize;
        makeWindow(c.width, c.height, 2);
        for (uint8_t variant : {uint8_t(0), uint8_t(1)}) {
            slot_->limits().motionVariant = variant;
            MotionGpuSearch gpu(gpuFailed_, locks_);
            gpu.begin(geometry(), current_, 2);
            ASSERT_EQ(gpu.gpuLevel(), c.gpuLevel);
            const std::vector<SearchResult> onGpu = windowSearch(gpu, 2);
            ASSERT_FALSE(gpu.gpuFailed());
            for (int k = 1; k <= 2; ++k) {
                const SearchResult cpu = cpuSearch(k);
                expectSameSearch(cpu, onGpu[k - 1], geometry().levelCount);
                // The search found the motion: most blocks moved.
                const auto moved = std::count_if(cpu.level0.begin(), cpu.level0.end(),
                                                 [](const MotionBlock& b) { return b.vx != 0; });
                EXPECT_GT(moved, int64_t(cpu.level0.size()) / 2);
            }
            EXPECT_GT(slotStack_->pooledBytes(GrowingMemoryStack::kDevicePool), 0);
        }
        EXPECT_EQ(gpuFailed_.load(), 0);
        EXPECT_EQ(slotStack_->frameDepth(), 0);
        EXPECT_EQ(hostStack_.frameDepth(), 0);
    }
    EXPECT_EQ(slot_->released, 6);
    EXPECT_EQ(slot_->releasedDestroying, 0);
}

TEST_F(MotionGpuSearchTest, AFaultAtAnyGpuStepLeavesTheCpuResultsAndTheRestOnTheCpu) {
    struct Case {
        const char* step;
        uint64_t minLevelSize;
        GpuFaultKind kind;
        int64_t k;  // counted from begin
    };
    // 1280 x 800 with minimum 1000 runs levels 1 and 0 on the GPU (copies:
    // the two current levels, the two neighbour levels, then the
    // predictions); minimum 1 runs all six levels there.
    using K = GpuFaultKind;
    makeWindow(1280, 800, 2);
    const SearchResult cpu1 = cpuSearch(1), cpu2 = cpuSearch(2);
    for (const Case& c :
         {Case{"current level upload", 1000, K::copy, 2},
          Case{"current level allocation", 1000, K::allocation, 1},
          Case{"neighbour level upload", 1000, K::copy, 3},
          Case{"neighbour frame allocation", 1000, K::allocation, 4},
          Case{"prediction upload", 1000, K::copy, 5}, Case{"level 1", 1000, K::motionLevel, 1},
          Case{"level 0", 1000, K::motionLevel, 2},
          Case{"level 1 of the second neighbour", 1000, K::motionLevel, 3},
          Case{"a launch of level 0", 1000, K::launch, 30},
          Case{"coarsest level", 1, K::motionLevel, 1},
          Case{"level 2 of all", 1, K::motionLevel, 4}}) {
        SCOPED_TRACE(c.step);
        slot_->limits().motionMinLevelSize = c.minLevelSize;
        gpuFailed_.store(0);
        const int releasedBefore = slot_->releasedDestroying;
        {
            MotionGpuSearch gpu(gpuFailed_, locks_);
            GpuFaultInjection::reset();
            GpuFaultInjection::arm(c.kind, c.k);
            gpu.begin(geometry(), current_, 2);
            const std::vector<SearchResult> found = windowSearch(gpu, 2);
            EXPECT_FALSE(GpuFaultInjection::armed(c.kind));
            EXPECT_TRUE(gpu.gpuFailed());
            EXPECT_EQ(gpuFailed_.load(), 1);
            EXPECT_EQ(gpu.gpuLevel(), -1);
            expectSameSearch(cpu1, found[0], geometry().levelCount);
            expectSameSearch(cpu2, found[1], geometry().levelCount);
            // The failing call was the last GPU call of its kind.
            EXPECT_EQ(GpuFaultInjection::count(c.kind), c.k);
            EXPECT_EQ(hostStack_.frameDepth(), 0);
        }
        // The slot goes with its context; nothing stays cached on the device.
        EXPECT_EQ(slot_->releasedDestroying, releasedBefore + 1);
        EXPECT_FALSE(slot_->slotHeld());
        EXPECT_EQ(slotStack_->frameDepth(), 0);
        EXPECT_EQ(slotStack_->pooledBytes(GrowingMemoryStack::kDevicePool), 0);
    }
}

TEST_F(MotionGpuSearchTest, AHeldSlotWithoutALargeEnoughLevelIsNotUsedButReleased) {
    makeWindow(320, 200, 1);  // 260 blocks at most, below POCL's 1000
    {
        MotionGpuSearch gpu(gpuFailed_, locks_);
        gpu.begin(geometry(), current_, 1);
        EXPECT_TRUE(gpu.holdsSlot());
        EXPECT_EQ(gpu.gpuLevel(), -1);
        expectSameSearch(cpuSearch(1), windowSearch(gpu, 1)[0], geometry().levelCount);
        EXPECT_EQ(GpuFaultInjection::count(GpuFaultKind::copy), 0);
    }
    EXPECT_EQ(slot_->acquired, 1);
    EXPECT_EQ(slot_->lastLevelLimit, 1);
    EXPECT_EQ(slot_->released, 1);
    EXPECT_FALSE(slot_->slotHeld());
    EXPECT_EQ(slotStack_->pooledBytes(GrowingMemoryStack::kDevicePool), 0);
    EXPECT_EQ(gpuFailed_.load(), 0);
}

TEST_F(MotionGpuSearchTest, CompensateWithAGpuSlotGivesTheCpuOnlyOutputs) {
    const int n = 4;
    makeWindow(640, 400, n);
    const Image* neighbours[n];
    Image cpuOutputs[n], gpuOutputs[n];
    Image* cpuOut[n];
    Image* gpuOut[n];
    for (int k = 0; k < n; ++k) {
        neighbours[k] = frames_[k + 1].get();
        cpuOut[k] = &cpuOutputs[k];
        gpuOut[k] = &gpuOutputs[k];
    }
    std::vector<GrowingMemoryStack> stacks(32);
    MotionMeasures cpuMeasures[n], gpuMeasures[n];

    slot_->offerSlot(nullptr);
    MotionCompensator cpuOnly;
    ASSERT_TRUE(
        cpuOnly.compensate(neighbours, cpuOut, frames_[0].get(), 0, n, cpuMeasures, stacks.data()));
    EXPECT_EQ(slot_->acquired, 0);

    slot_->offerSlot(slotStack_.get());
    MotionCompensator withGpu;
    ASSERT_TRUE(
        withGpu.compensate(neighbours, gpuOut, frames_[0].get(), 0, n, gpuMeasures, stacks.data()));
    EXPECT_FALSE(withGpu.gpuFailed());
    EXPECT_EQ(slot_->acquired, 1);
    EXPECT_EQ(slot_->lastLevelLimit, 2);  // more than two neighbours
    EXPECT_EQ(slot_->released, 1);
    EXPECT_GT(slotStack_->pooledBytes(GrowingMemoryStack::kDevicePool), 0);  // the GPU ran

    const size_t planeBytes = 640 * 400;
    auto expectCpuOutputs = [&] {
        for (int k = 0; k < n; ++k) {
            SCOPED_TRACE(k);
            for (int m = 0; m < kMaxMotionLevels; ++m) {
                EXPECT_EQ(cpuMeasures[k][m], gpuMeasures[k][m]);
            }
            for (int p = 0; p < 3; ++p) {
                EXPECT_EQ(std::memcmp(cpuOutputs[k].planes[p], gpuOutputs[k].planes[p], planeBytes),
                          0)
                    << "plane " << p;
            }
        }
    };
    expectCpuOutputs();

    // A fault in the second neighbour's search: the frame is still complete
    // and equal, the failure recorded, the context not parked.
    GpuFaultInjection::reset();
    GpuFaultInjection::arm(GpuFaultKind::motionLevel, 2);
    ASSERT_TRUE(
        withGpu.compensate(neighbours, gpuOut, frames_[0].get(), 0, n, gpuMeasures, stacks.data()));
    EXPECT_TRUE(withGpu.gpuFailed());
    EXPECT_EQ(GpuFaultInjection::count(GpuFaultKind::motionLevel), 2);
    EXPECT_EQ(slot_->releasedDestroying, 1);
    EXPECT_EQ(slotStack_->pooledBytes(GrowingMemoryStack::kDevicePool), 0);
    expectCpuOutputs();
}

}  // namespace
}  // namespace lumora
