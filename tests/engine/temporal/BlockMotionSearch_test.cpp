#include "engine/temporal/BlockMotionSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/foundation/ProcessorDetection.h"
#include "engine/image/Image.h"
#include "engine/temporal/BlockMotionSearchTesting.h"
#include "engine/temporal/MotionPyramid.h"

namespace lumora {
namespace {

// ---- Frames and pyramids ----

// A square canvas of isotropic random texture: white noise blurred at a
// fine, a middle and a coarse scale, so that every pyramid level has
// structure. The search is a local descent: its first pass moves to the best
// of eight positions two samples away, so it relies on SAD surfaces that fall
// toward the match from every side. Fine isotropic detail gives blocks such
// surfaces; a texture with long diagonal valleys can lead it one sample
// astray, and that is how the search is meant to behave.
class Texture {
public:
    static constexpr int64_t kSize = 384;

    explicit Texture(uint32_t seed) : samples_(kSize * kSize, 128.0) {
        std::mt19937 random(seed);
        addBlurredNoise(1.5, 35.0, random);
        addBlurredNoise(6.0, 30.0, random);
        addBlurredNoise(16.0, 35.0, random);
    }

    uint8_t at(int64_t x, int64_t y) const {
        return static_cast<uint8_t>(std::clamp(std::lround(samples_[y * kSize + x]), 0L, 255L));
    }

private:
    // Gaussian-blurred white noise (wrapping around the canvas) scaled to the
    // given standard deviation.
    void addBlurredNoise(double sigma, double deviation, std::mt19937& random) {
        const int64_t radius = static_cast<int64_t>(3 * sigma);
        std::vector<double> kernel(static_cast<size_t>(2 * radius + 1));
        for (int64_t i = -radius; i <= radius; ++i)
            kernel[i + radius] = std::exp(-double(i * i) / (2 * sigma * sigma));
        std::normal_distribution<double> normal(0.0, 1.0);
        std::vector<double> noise(samples_.size()), rows(samples_.size()), blurred(samples_.size());
        for (double& v : noise) v = normal(random);
        const auto wrap = [](int64_t i) { return (i + kSize) % kSize; };
        for (int64_t y = 0; y < kSize; ++y)
            for (int64_t x = 0; x < kSize; ++x) {
                double sum = 0.0;
                for (int64_t i = -radius; i <= radius; ++i)
                    sum += kernel[i + radius] * noise[y * kSize + wrap(x + i)];
                rows[y * kSize + x] = sum;
            }
        double power = 0.0;
        for (int64_t y = 0; y < kSize; ++y)
            for (int64_t x = 0; x < kSize; ++x) {
                double sum = 0.0;
                for (int64_t i = -radius; i <= radius; ++i)
                    sum += kernel[i + radius] * rows[wrap(y + i) * kSize + x];
                blurred[y * kSize + x] = sum;
                power += sum * sum;
            }
        const double scale = deviation / std::sqrt(power / double(blurred.size()));
        for (size_t i = 0; i < blurred.size(); ++i) samples_[i] += scale * blurred[i];
    }

    std::vector<double> samples_;
};

// Textures take a while to make: each seed is made once per test run.
const Texture& textureOf(uint32_t seed) {
    static std::map<uint32_t, std::unique_ptr<Texture>> made;
    std::unique_ptr<Texture>& texture = made[seed];
    if (!texture) texture = std::make_unique<Texture>(seed);
    return *texture;
}

// An 8-bit grey frame showing the texture from (left, top) on; the texture
// repeats seamlessly beyond the canvas.
void cutFrame(const Texture& texture, int64_t left, int64_t top, int64_t width, int64_t height,
              Image& frame) {
    ASSERT_TRUE(frame.create(width, height, stUInt8, true, false, true));
    auto* samples = static_cast<uint8_t*>(frame.planes[0]);
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            samples[y * width + x] =
                texture.at((left + x) % Texture::kSize, (top + y) % Texture::kSize);
}

// A motion pyramid with its own buffers.
class OwnedPyramid {
public:
    OwnedPyramid(int64_t width, int64_t height) : geometry(computeMotionLevels(width, height)) {
        for (int64_t m = 0; m < geometry.levelCount; ++m) {
            levels[m].init(geometry.width[m], geometry.height[m], kMotionMargin, 1);
            storage_[m].assign(static_cast<size_t>(levels[m].allocationSize), 0);
            levels[m].attach(storage_[m].data());
        }
    }

    explicit OwnedPyramid(const Image& frame) : OwnedPyramid(frame.width, frame.height) {
        fillMotionPyramid(frame, levels, geometry.levelCount);
    }

    // Every sample of a level set to value, margins included.
    void fillLevel(int64_t m, uint8_t value) {
        std::fill(storage_[m].begin(), storage_[m].end(), value);
    }

    // Level m from sampleAt(x, y), margins mirrored.
    template <class F>
    void drawLevel(int64_t m, F sampleAt) {
        for (int64_t y = 0; y < levels[m].height; ++y)
            for (int64_t x = 0; x < levels[m].width; ++x) *levels[m].at(x, y) = sampleAt(x, y);
        levels[m].mirrorMargins(kMotionMargin);
    }

    MotionLevelGeometry geometry;
    PlaneDescriptor levels[kMaxMotionLevels];

private:
    std::vector<uint8_t> storage_[kMaxMotionLevels];
};

// Blocks and measures of one neighbour's search.
struct SearchRun {
    explicit SearchRun(const MotionLevelGeometry& geometry) {
        for (int64_t m = 0; m < geometry.levelCount; ++m) {
            blocks[m].resize(static_cast<size_t>(geometry.blockCount(m)));
            arrays[m] = blocks[m].data();
        }
        std::fill(std::begin(measures), std::end(measures), kNoMeasure);
        const int64_t coarsest = geometry.levelCount - 1;
        clearBlockPredictions(arrays[coarsest], geometry.blockCount(coarsest));
    }

    std::vector<MotionBlock> blocks[kMaxMotionLevels];
    MotionBlock* arrays[kMaxMotionLevels] = {};
    int64_t measures[kMaxMotionLevels];
};

SearchRun searchAll(const OwnedPyramid& neighbour, const OwnedPyramid& current) {
    SearchRun run(current.geometry);
    searchLevels(neighbour.levels, current.levels, run.arrays, run.measures,
                 current.geometry.levelCount - 1, 0, nullptr);
    return run;
}

// Keeps cpuThreadCount for one test.
class ThreadCountScope {
public:
    explicit ThreadCountScope(int64_t count) : saved_(cpuThreadCount) { cpuThreadCount = count; }
    ~ThreadCountScope() { cpuThreadCount = saved_; }

private:
    int64_t saved_;
};

MotionBlock blockAt(int32_t x, int32_t y, int32_t vx, int32_t vy) {
    MotionBlock block{};
    block.x = x;
    block.y = y;
    block.vx = vx;
    block.vy = vy;
    for (int k = 0; k < 4; ++k) {
        block.candX[k] = vx;
        block.candY[k] = vy;
    }
    block.sad = 12345;
    return block;
}

// A displacement (or a size) in samples.
struct Shift {
    int32_t dx, dy;
};

// ---- The descent search ----

TEST(SearchBlockPosition, InvalidStartGivesNoSadAndKeepsTheStart) {
    OwnedPyramid level(64, 48);
    level.fillLevel(0, 50);
    const uint8_t* block = level.levels[0].at(16, 16);
    const Shift starts[] = {{-9, 0}, {0, -9}, {64 - 16 + 9, 0}, {0, 48 - 16 + 9}};
    for (const Shift start : starts) {
        const PositionSearchResult r =
            searchBlockPosition(level.levels[0], block, 16, start.dx, start.dy, 2);
        EXPECT_EQ(r.startSad, kNoSad);
        EXPECT_EQ(r.bestSad, kNoSad);
        EXPECT_EQ(r.bestX, start.dx);
        EXPECT_EQ(r.bestY, start.dy);
    }
    // The outermost valid positions are readable (the margins) and searched.
    const PositionSearchResult corner = searchBlockPosition(level.levels[0], block, 32, -8, -8, 1);
    EXPECT_EQ(corner.startSad, 0u);
    EXPECT_EQ(corner.bestX, -8);
}

TEST(SearchBlockPosition, StepTwoReachesThreeSamplesFromTheStart) {
    const Texture& texture = textureOf(5);
    Image current, neighbour;
    cutFrame(texture, 100, 100, 64, 64, current);
    cutFrame(texture, 97, 103, 64, 64, neighbour);  // block b found at b + (3, -3)
    const OwnedPyramid c(current), n(neighbour);
    const PositionSearchResult r =
        searchBlockPosition(n.levels[0], c.levels[0].at(24, 24), 16, 24, 24, 2);
    EXPECT_GT(r.startSad, 0u);
    EXPECT_EQ(r.bestSad, 0u);
    EXPECT_EQ(r.bestX, 27);
    EXPECT_EQ(r.bestY, 21);
}

// Two zero areas at (-2, -2) and (+2, +2) from the start match the zero
// block equally; the one visited first wins.
TEST(SearchBlockPosition, FirstOfEqualMinimaWins) {
    OwnedPyramid current(64, 64), neighbour(64, 64);
    current.fillLevel(0, 0);
    const auto inSquare = [](int64_t x, int64_t y, int64_t left, int64_t top) {
        return x >= left && x < left + 16 && y >= top && y < top + 16;
    };
    neighbour.drawLevel(0, [&](int64_t x, int64_t y) {
        return inSquare(x, y, 22, 22) || inSquare(x, y, 26, 26) ? 0 : 10;
    });
    const PositionSearchResult r =
        searchBlockPosition(neighbour.levels[0], current.levels[0].at(0, 0), 16, 24, 24, 2);
    EXPECT_EQ(r.bestSad, 0u);
    EXPECT_EQ(r.bestX, 22);
    EXPECT_EQ(r.bestY, 22);

    OwnedPyramid uniform(64, 64);
    uniform.fillLevel(0, 10);
    const PositionSearchResult flat =
        searchBlockPosition(uniform.levels[0], current.levels[0].at(0, 0), 16, 24, 24, 2);
    EXPECT_EQ(flat.bestX, 24);
    EXPECT_EQ(flat.bestY, 24);
    EXPECT_EQ(flat.bestSad, flat.startSad);
}

// ---- The per-block decision ----

class SearchBlockTest : public ::testing::Test {
protected:
    // The neighbour shows the texture moved by (6, 0).
    SearchBlockTest() : texture_(textureOf(8)) {
        cutFrame(texture_, 100, 100, 96, 96, currentFrame_);
        cutFrame(texture_, 94, 100, 96, 96, neighbourFrame_);
    }

    const Texture& texture_;
    Image currentFrame_, neighbourFrame_;
};

TEST_F(SearchBlockTest, PerfectPredictionIsKeptWithSadZero) {
    const OwnedPyramid c(currentFrame_), n(neighbourFrame_);
    MotionBlock block = blockAt(32, 48, 6, 0);
    searchBlock(n.levels[0], c.levels[0], block);
    EXPECT_EQ(block.vx, 6);
    EXPECT_EQ(block.vy, 0);
    EXPECT_EQ(block.sad, 0u);
}

// A candidate whose own start is already perfect shows no improvement
// there, so it is never adopted; one sample off, its search finds the
// match and wins.
TEST_F(SearchBlockTest, CandidateCountsOnlyWhenItsSearchImproves) {
    const OwnedPyramid c(currentFrame_), n(neighbourFrame_);
    MotionBlock perfectStart = blockAt(32, 48, 0, 0);
    perfectStart.candX[1] = 6;
    searchBlock(n.levels[0], c.levels[0], perfectStart);
    EXPECT_FALSE(perfectStart.vx == 6 && perfectStart.vy == 0);
    EXPECT_NE(perfectStart.sad, 0u);

    MotionBlock offByOne = blockAt(32, 48, 0, 0);
    offByOne.candX[2] = 6;
    offByOne.candY[2] = 1;
    searchBlock(n.levels[0], c.levels[0], offByOne);
    EXPECT_EQ(offByOne.vx, 6);
    EXPECT_EQ(offByOne.vy, 0);
    EXPECT_EQ(offByOne.sad, 0u);
}

TEST_F(SearchBlockTest, PredictionFarOutsideNeedsAValidCandidate) {
    const OwnedPyramid c(currentFrame_), n(neighbourFrame_);
    MotionBlock rescued = blockAt(0, 16, -40, 0);
    rescued.candX[0] = 7;
    rescued.candY[0] = 1;
    searchBlock(n.levels[0], c.levels[0], rescued);
    EXPECT_EQ(rescued.vx, 6);
    EXPECT_EQ(rescued.vy, 0);
    EXPECT_EQ(rescued.sad, 0u);

    MotionBlock lost = blockAt(0, 16, -40, 0);
    lost.candX[0] = -30;  // far enough to be tried, but not valid either
    searchBlock(n.levels[0], c.levels[0], lost);
    EXPECT_EQ(lost.vx, -40);
    EXPECT_EQ(lost.vy, 0);
    EXPECT_EQ(lost.sad, kNoSad);
}

// Every position has the same SAD: no clear improvement, so levels of at
// least 32 x 32 take the 32 x 32 search (its SAD / 4), smaller levels keep
// the prediction without a SAD.
TEST(SearchBlock, UniformAreaFallsBackToTheWideSearchOrToNoResult) {
    for (const int64_t size : {64, 24}) {
        SCOPED_TRACE(::testing::Message() << "level " << size << " x " << size);
        OwnedPyramid current(size, size), neighbour(size, size);
        current.fillLevel(0, 100);
        neighbour.fillLevel(0, 110);
        MotionBlock block = blockAt(8, 8, 2, -1);
        searchBlock(neighbour.levels[0], current.levels[0], block);
        EXPECT_EQ(block.vx, 2);
        EXPECT_EQ(block.vy, -1);
        EXPECT_EQ(block.sad, size >= 32 ? 16u * 16u * 10u : kNoSad);
    }
}

// ---- Level bookkeeping ----

TEST(PlaceBlocks, LastBlockOfARowOrColumnMovesInwards) {
    MotionBlock blocks[3 * 2];
    placeBlocks(blocks, 45, 18);
    const int32_t xs[] = {0, 16, 29}, ys[] = {0, 2};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(blocks[r * 3 + c].x, xs[c]);
            EXPECT_EQ(blocks[r * 3 + c].y, ys[r]);
        }
}

TEST(LevelMeasure, MeanOfTheBlocksWithASad) {
    MotionBlock blocks[4] = {};
    blocks[0].sad = 10;
    blocks[1].sad = kNoSad;
    blocks[2].sad = 11;
    blocks[3].sad = 0;
    EXPECT_EQ(levelMeasure(blocks, 4), 7);  // 21 / 3, truncated
    EXPECT_EQ(levelMeasure(blocks + 1, 1), kNoMeasure);
    EXPECT_EQ(levelMeasure(blocks, 0), kNoMeasure);
}

// Coarse vectors of a 3 x 2 level spread over a 5 x 3 level: the bilinear
// mix truncates toward zero; the second row and column are the next ones
// for odd indices and the previous ones for even indices, clamped to the level.
TEST(PropagateVectors, BilinearPredictionAndDoubledCandidates) {
    MotionBlock coarse[6] = {};
    const int32_t vx[6] = {-1, 4, 8, 0, 16, -3};
    for (int i = 0; i < 6; ++i) {
        coarse[i].vx = vx[i];
        coarse[i].vy = 10 * i;
    }
    MotionBlock fine[15] = {};
    propagateVectors(coarse, 3, 2, fine, 5, 3);

    // Fine (0, 0): a = b = d = e = coarse (0, 0).
    EXPECT_EQ(fine[0].vx, -32 / 16);
    EXPECT_EQ(fine[0].vy, 0);
    // Fine (0, 1): a = (0, 0), b = (0, 1), d = (0, 0) (row 0 clamped), e = (0, 1).
    EXPECT_EQ(fine[1].vx, (18 * -1 + 6 * 4 + 6 * -1 + 2 * 4) / 16);
    EXPECT_EQ(fine[1].candX[0], -2);
    EXPECT_EQ(fine[1].candX[1], 8);
    // Fine (1, 2): a = (0, 1), b = (0, 0), d = (1, 1), e = (1, 0).
    const MotionBlock& f = fine[1 * 5 + 2];
    EXPECT_EQ(f.vx, (18 * 4 + 6 * -1 + 6 * 16 + 2 * 0) / 16);
    EXPECT_EQ(f.vy, (18 * 10 + 6 * 0 + 6 * 40 + 2 * 30) / 16);
    EXPECT_EQ(std::vector<int32_t>(f.candX, f.candX + 4), (std::vector<int32_t>{8, -2, 32, 0}));
    EXPECT_EQ(std::vector<int32_t>(f.candY, f.candY + 4), (std::vector<int32_t>{20, 0, 80, 60}));
    // Fine (2, 4): even indices take the previous coarse row and column.
    EXPECT_EQ(fine[14].vx, (18 * -3 + 6 * 16 + 6 * 8 + 2 * 4) / 16);
    EXPECT_EQ(fine[14].candX[3], 8);
}

TEST(PropagateVectors, ClampsAtTheLastCoarseBlockAndTruncatesTowardZero) {
    // A coarse row of (-1, 0): fine column 1 mixes (18 + 6) x -1 / 16 = -1.5,
    // which truncates to -1 (flooring would give -2).
    MotionBlock coarse[2] = {};
    coarse[0].vx = -1;
    MotionBlock fine[8] = {};
    propagateVectors(coarse, 2, 1, fine, 4, 2);
    EXPECT_EQ(fine[1].vx, -1);
    // Fine column 3, row 1: the second column and row would lie beyond the
    // coarse level and fall back to its last ones, so all four are coarse (0, 1).
    coarse[1].vx = 5;
    coarse[1].vy = -7;
    propagateVectors(coarse, 2, 1, fine, 4, 2);
    EXPECT_EQ(fine[7].vx, 10);
    EXPECT_EQ(fine[7].vy, -14);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(fine[7].candX[k], 10);
}

// ---- Whole searches on shifted frames ----

constexpr int64_t kBase = 96;  // the current frame's place on the texture

// The neighbour shows the texture moved by the shift: the block at b of the
// current frame is found at b + shift in the neighbour. Every block whose
// match lies wholly inside the neighbour gets the shift and SAD 0, blocks at
// the frame edges included (where the coarse levels see mirrored margins).
// The four levels of these frames reach about 28 samples in each direction.
TEST(BlockMotionSearch, FindsWholePixelShiftsExactly) {
    const Shift shifts[] = {{0, 0},   {1, 0},     {0, -1},   {-1, 1},   {2, -3},
                            {-3, 2},  {5, 4},     {-6, -5},  {7, -7},   {-9, 8},
                            {11, 3},  {-12, -10}, {16, -1},  {-17, 14}, {21, -19},
                            {-24, 0}, {0, 24},    {24, -23}, {-22, -24}};
    const Texture& texture = textureOf(17);
    // Sizes that are and are not multiples of 16 (last blocks moved inwards).
    for (const Shift size : {Shift{192, 144}, Shift{200, 150}}) {
        Image current;
        cutFrame(texture, kBase, kBase, size.dx, size.dy, current);
        const OwnedPyramid currentPyramid(current);
        ASSERT_EQ(currentPyramid.geometry.levelCount, 4);
        for (const Shift s : shifts) {
            SCOPED_TRACE(::testing::Message()
                         << size.dx << " x " << size.dy << ", shift " << s.dx << ", " << s.dy);
            Image neighbour;
            cutFrame(texture, kBase - s.dx, kBase - s.dy, size.dx, size.dy, neighbour);
            const SearchRun run = searchAll(OwnedPyramid(neighbour), currentPyramid);
            int64_t checked = 0;
            for (const MotionBlock& b : run.blocks[0]) {
                const bool matchInside = b.x + s.dx >= 0 && b.x + s.dx <= size.dx - 16 &&
                                         b.y + s.dy >= 0 && b.y + s.dy <= size.dy - 16;
                if (!matchInside) continue;
                ++checked;
                ASSERT_TRUE(b.vx == s.dx && b.vy == s.dy && b.sad == 0)
                    << "block " << b.x << ", " << b.y << ": " << b.vx << ", " << b.vy << " sad "
                    << b.sad;
            }
            EXPECT_GE(checked, 4);
            EXPECT_EQ(run.measures[0], levelMeasure(run.blocks[0].data(), run.blocks[0].size()));
        }
    }
}

// A pair of noisy frames large enough for helper threads on level 0: the
// neighbour shows the texture moved by (5, -3) with its own noise.
class NoisySearchTest : public ::testing::Test {
protected:
    NoisySearchTest() : texture_(textureOf(29)) {
        cutFrame(texture_, kBase, kBase, 640, 512, current_);
        cutFrame(texture_, kBase - 5, kBase + 3, 640, 512, neighbour_);
        std::mt19937 random(4);
        std::normal_distribution<double> noise(0.0, 4.0);
        for (Image* frame : {&current_, &neighbour_}) {
            auto* samples = static_cast<uint8_t*>(frame->planes[0]);
            for (int64_t i = 0; i < frame->width * frame->height; ++i)
                samples[i] = static_cast<uint8_t>(
                    std::clamp(samples[i] + std::lround(noise(random)), 0L, 255L));
        }
    }

    const Texture& texture_;
    Image current_, neighbour_;
};

// Levels fromLevel .. toLevel get their measures; the level below gets
// the propagated predictions, so that a second search can go on from it.
TEST_F(NoisySearchTest, SearchesOnlyTheGivenLevelsAndHandsOnPredictions) {
    const OwnedPyramid c(current_), n(neighbour_);
    const int64_t coarsest = c.geometry.levelCount - 1;
    SearchRun split(c.geometry);
    searchLevels(n.levels, c.levels, split.arrays, split.measures, coarsest, 1, nullptr);
    EXPECT_EQ(split.measures[0], kNoMeasure);
    for (int64_t m = 1; m <= coarsest; ++m) {
        EXPECT_EQ(split.measures[m], levelMeasure(split.arrays[m], c.geometry.blockCount(m)));
        if (m < coarsest) {
            EXPECT_NE(split.measures[m], kNoMeasure) << "level " << m;
        }
    }
    std::vector<MotionBlock> expected(split.blocks[0].size(), MotionBlock{});
    propagateVectors(split.arrays[1], c.geometry.blocksX[1], c.geometry.blocksY[1], expected.data(),
                     c.geometry.blocksX[0], c.geometry.blocksY[0]);
    for (size_t i = 0; i < expected.size(); ++i) {
        const MotionBlock &got = split.blocks[0][i], &want = expected[i];
        ASSERT_TRUE(got.vx == want.vx && got.vy == want.vy && got.candX[3] == want.candX[3] &&
                    got.candY[3] == want.candY[3])
            << "block " << i;
    }

    // Going on from level 0 gives what one search over all levels gives.
    searchLevels(n.levels, c.levels, split.arrays, split.measures, 0, 0, nullptr);
    const SearchRun whole = searchAll(n, c);
    for (size_t i = 0; i < whole.blocks[0].size(); ++i) {
        EXPECT_EQ(split.blocks[0][i].vx, whole.blocks[0][i].vx);
        EXPECT_EQ(split.blocks[0][i].vy, whole.blocks[0][i].vy);
        EXPECT_EQ(split.blocks[0][i].sad, whole.blocks[0][i].sad);
    }
    EXPECT_EQ(split.measures[0], whole.measures[0]);
}

TEST_F(NoisySearchTest, ResultsDoNotDependOnTheThreadCount) {
    const OwnedPyramid c(current_), n(neighbour_);
    const auto runWith = [&](int64_t threads) {
        ThreadCountScope scope(threads);
        return searchAll(n, c);
    };
    const SearchRun single = runWith(1), many = runWith(8);
    for (int64_t m = 0; m < c.geometry.levelCount; ++m) {
        EXPECT_EQ(single.measures[m], many.measures[m]);
        for (size_t i = 0; i < single.blocks[m].size(); ++i) {
            const MotionBlock &a = single.blocks[m][i], &b = many.blocks[m][i];
            ASSERT_TRUE(a.vx == b.vx && a.vy == b.vy && a.sad == b.sad)
                << "level " << m << " block " << i;
        }
    }
}

TEST(SearchLevels, UniformLevelsBelowThirtyTwoReportNoMeasure) {
    OwnedPyramid current(24, 24), neighbour(24, 24);
    current.fillLevel(0, 100);
    neighbour.fillLevel(0, 110);
    SearchRun run(current.geometry);
    searchLevels(neighbour.levels, current.levels, run.arrays, run.measures, 0, 0, nullptr);
    EXPECT_EQ(run.measures[0], kNoMeasure);
    for (const MotionBlock& b : run.blocks[0]) EXPECT_EQ(b.sad, kNoSad);
}

// ---- Failures inside the search threads ----

// Only level 0 is big enough for helper threads; the probes act there.
std::thread::id callingThread;
const MotionBlock* levelZeroBlocks = nullptr;
size_t levelZeroCount = 0;
std::atomic<bool> helperSearched{false};

bool onLevelZero(const MotionBlock& block) {
    return &block >= levelZeroBlocks && &block < levelZeroBlocks + levelZeroCount;
}

bool onCallingThread() {
    return std::this_thread::get_id() == callingThread;
}

// The caller is slowed down, so that the helpers surely take blocks.
void failOnHelpers(const MotionBlock& block) {
    if (!onLevelZero(block)) return;
    if (!onCallingThread()) throw std::bad_alloc();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// The caller fails once a helper is at work on the level.
void failOnCaller(const MotionBlock& block) {
    if (!onLevelZero(block)) return;
    if (!onCallingThread()) {
        helperSearched = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return;
    }
    for (int wait = 0; wait < 2000 && !helperSearched; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    throw std::runtime_error("caller failed");
}

class ProbeScope {
public:
    ProbeScope(BlockSearchProbe probe, const SearchRun& run) {
        callingThread = std::this_thread::get_id();
        levelZeroBlocks = run.blocks[0].data();
        levelZeroCount = run.blocks[0].size();
        helperSearched = false;
        setBlockSearchProbeForTesting(probe);
    }
    ~ProbeScope() { setBlockSearchProbeForTesting(nullptr); }
};

// An exception in any participant must not end the process: the search
// stops, joins its threads and hands the exception to the caller.
TEST_F(NoisySearchTest, ExceptionsInSearchThreadsReachTheCaller) {
    const OwnedPyramid c(current_), n(neighbour_);
    ThreadCountScope threads(4);
    const int64_t runningWorkers = 1;
    const int64_t coarsest = c.geometry.levelCount - 1;
    {
        SearchRun run(c.geometry);
        ProbeScope probe(&failOnHelpers, run);
        EXPECT_THROW(searchLevels(n.levels, c.levels, run.arrays, run.measures, coarsest, 0,
                                  &runningWorkers),
                     std::bad_alloc);
        EXPECT_EQ(run.measures[0], kNoMeasure);
    }
    {
        SearchRun run(c.geometry);
        ProbeScope probe(&failOnCaller, run);
        EXPECT_THROW(searchLevels(n.levels, c.levels, run.arrays, run.measures, coarsest, 0,
                                  &runningWorkers),
                     std::runtime_error);
        EXPECT_TRUE(helperSearched);
    }
    // Nothing is left behind: the next search runs normally.
    const SearchRun after = searchAll(n, c);
    EXPECT_NE(after.measures[0], kNoMeasure);
}

}  // namespace
}  // namespace lumora
