#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/temporal/BlockMotionSearch.h"
#include "engine/temporal/MotionPrimitives.h"
#include "gpu/kernels/KernelTestSupport.h"

namespace lumora::test {
namespace {

using MotionTest = KernelTest;

// An 8-bit level with mirrored margins, in the engine's layout.
struct Level {
    PlaneDescriptor plane;
    std::vector<uint8_t> storage;

    Level(int w, int h) {
        plane.init(w, h, kMotionMargin, 1);
        storage.assign(size_t(plane.allocationSize), 0);
        plane.attach(storage.data());
    }
    int offset() const { return int(plane.origin - storage.data()); }
    int stride() const { return int(plane.stride); }
};

// Random texture, and a copy with noise whose left part moves by (dx, dy)
// and whose right part moves by (dy, dx): the neighbour frame of the
// current one.
void fillPair(Level& current, Level& neighbour, int dx, int dy, unsigned seed) {
    std::mt19937 rng(seed);
    const int w = int(current.plane.width), h = int(current.plane.height);
    auto texture = [&](int x, int y) {
        return 128 + 50 * std::sin(0.37 * x + 0.11 * y + seed) +
               40 * std::cos(0.23 * y - 0.19 * x) + 30 * std::sin(0.05 * x * y);
    };
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            current.plane.at(x, y)[0] = uint8_t(std::clamp(texture(x, y) + noise(rng), 0.0, 255.0));
            const bool left = x < w / 2;
            neighbour.plane.at(x, y)[0] = uint8_t(std::clamp(
                texture(x + (left ? dx : dy), y + (left ? dy : dx)) + noise(rng), 0.0, 255.0));
        }
    // Patches that move differently make candidates and wide searches matter.
    for (int p = 0; p < w * h / 900; ++p) {
        const int px = int(rng() % (w - 8)), py = int(rng() % (h - 8));
        for (int y = py; y < py + 8; ++y)
            for (int x = px; x < px + 8; ++x) neighbour.plane.at(x, y)[0] = uint8_t(rng());
    }
    current.plane.mirrorMargins(kMotionMargin);
}

KernelDim3 perBlock(int n) {
    return block1d(n);
}
KernelDim3 perBlockGrid(int n) {
    return grid1d(n);
}
KernelDim3 lanesBlock(int n, int lanes) {
    return {uint32_t(lanes * std::min(n, 256 / lanes)), 1, 1};
}
KernelDim3 lanesGrid(int n, int lanes) {
    const int group = lanes * std::min(n, 256 / lanes);
    return {uint32_t((int64_t(lanes) * n + group - 1) / group), 1, 1};
}
// A grid of g work-groups split over two rows, as the launch wrappers do for
// large levels: the kernels number the groups row by row and ignore extras.
KernelDim3 splitGrid(KernelDim3 grid) {
    return {(grid.x + 1) / 2, 2, 1};
}

// Device arrays of the search, sized for `maxBlocks` blocks per level.
struct SearchArrays {
    SearchArrays(OpenClTestDevice& d, int levelBlocks, int maxBlocks)
        : vectorX(d, std::vector<int32_t>(levelBlocks)),
          vectorY(d, std::vector<int32_t>(levelBlocks)),
          candidateX(d, std::vector<int32_t>(4 * levelBlocks)),
          candidateY(d, std::vector<int32_t>(4 * levelBlocks)),
          blockErrors(d, std::vector<uint32_t>(levelBlocks)),
          flags(d, std::vector<uint8_t>(maxBlocks)),
          blockX(d, std::vector<int32_t>(maxBlocks)),
          blockY(d, std::vector<int32_t>(maxBlocks)),
          searchX(d, std::vector<int32_t>(maxBlocks)),
          searchY(d, std::vector<int32_t>(maxBlocks)),
          bestX(d, std::vector<int32_t>(maxBlocks)),
          bestY(d, std::vector<int32_t>(maxBlocks)),
          startSad(d, std::vector<uint32_t>(maxBlocks)),
          bestSad(d, std::vector<uint32_t>(maxBlocks)),
          candidateStartSad(d, std::vector<uint32_t>(maxBlocks)),
          candidateBestSad(d, std::vector<uint32_t>(maxBlocks)),
          neighbourSads(d, std::vector<uint32_t>(8 * maxBlocks)),
          partialSums(d, std::vector<uint32_t>(maxBlocks / 256 + 1)),
          partialCounts(d, std::vector<uint32_t>(maxBlocks / 256 + 1)) {}
    DeviceArray<int32_t> vectorX, vectorY, candidateX, candidateY;
    DeviceArray<uint32_t> blockErrors;
    DeviceArray<uint8_t> flags;
    DeviceArray<int32_t> blockX, blockY, searchX, searchY, bestX, bestY;
    DeviceArray<uint32_t> startSad, bestSad, candidateStartSad, candidateBestSad, neighbourSads;
    DeviceArray<uint32_t> partialSums, partialCounts;
};

// The device copy of a level (the neighbour one with an unfilled border).
struct DeviceLevel {
    DeviceLevel(OpenClTestDevice& d, const Level& level) : pixels(d, level.storage) {}
    DeviceArray<uint8_t> pixels;
};

class LevelSearch {
public:
    LevelSearch(MotionTest& test, OpenClTestDevice& device, SearchArrays& a, bool variant)
        : device_(device), a_(a), variant_(variant) {}

    void copy(DeviceArray<int32_t>& from, DeviceArray<int32_t>& to, int n) {
        from.download();
        std::copy(from.host.begin(), from.host.begin() + n, to.host.begin());
        to.upload();
    }
    void copy(DeviceArray<uint32_t>& from, DeviceArray<uint32_t>& to, int n) {
        from.download();
        std::copy(from.host.begin(), from.host.begin() + n, to.host.begin());
        to.upload();
    }

    void run(const std::string& name, KernelDim3 grid, KernelDim3 block,
             std::vector<KernelArg> args) {
        device_.launch(OpenClTestDevice::kMotion, name, grid, block, args);
    }

    // The thirteen steps of one level; level k's blocks start at levelOffset.
    void searchLevel(DeviceLevel& neighbour, DeviceLevel& current, const Level& geometry,
                     int levelOffset, int finerOffset, int finerBlocksX, int finerBlocksY) {
        const int w = int(geometry.plane.width), h = int(geometry.plane.height);
        const int stride = geometry.stride(), origin = geometry.offset();
        const int bx = (w + 15) / 16, by = (h + 15) / 16, n = bx * by;
        auto& A = a_;
        const KernelArg nb = neighbour.pixels.arg(), cur = current.pixels.arg();
        // 1. border of the neighbour level
        run("mirrorBorderRows", {uint32_t((w + std::min(w, 256) - 1) / std::min(w, 256)), 16, 1},
            {uint32_t(std::min(w, 256)), 1, 1},
            {nb, argInt(origin), argInt(w), argInt(h), argInt(stride), argInt(8)});
        const uint32_t rowsPerGroup = uint32_t(std::min(16, h + 16));
        run("mirrorBorderColumns", {1, uint32_t((h + 16 + rowsPerGroup - 1) / rowsPerGroup), 1},
            {16, rowsPerGroup, 1},
            {nb, argInt(origin - 8 * stride), argInt(w), argInt(h + 16), argInt(stride),
             argInt(8)});
        // 2.
        run("initBlockSearch", perBlockGrid(n), perBlock(n),
            {argInt(w), argInt(h), A.vectorX.arg(), A.vectorY.arg(), argInt(levelOffset),
             argInt(bx), argInt(by), A.flags.arg(), A.blockX.arg(), A.blockY.arg(), A.searchX.arg(),
             A.searchY.arg()});
        auto sad = [&](const char* kernel, int lanes, DeviceArray<uint32_t>& out) {
            run(kernel, lanesGrid(n, lanes), lanesBlock(n, lanes),
                {A.flags.arg(), nb, argInt(origin), cur, argInt(origin), argInt(w), argInt(stride),
                 argInt(h), argInt(n), A.blockX.arg(), A.blockY.arg(), A.searchX.arg(),
                 A.searchY.arg(), out.arg()});
        };
        auto descend = [&](DeviceArray<uint32_t>& sadArray, DeviceArray<int32_t>& outX,
                           DeviceArray<int32_t>& outY) {
            for (int step : {2, 1}) {
                const KernelDim3 grid = lanesGrid(n, 32);
                run(variant_ ? "neighbourSads16Variant" : "neighbourSads16",
                    variant_ ? splitGrid(grid) : grid, lanesBlock(n, 32),
                    {A.flags.arg(), nb, argInt(origin), cur, argInt(origin), argInt(w),
                     argInt(stride), argInt(h), argInt(step), argInt(n), A.blockX.arg(),
                     A.blockY.arg(), A.searchX.arg(), A.searchY.arg(), A.neighbourSads.arg()});
                run("selectBestNeighbour", perBlockGrid(n), perBlock(n),
                    {A.flags.arg(), argInt(step), argInt(n), sadArray.arg(), A.searchX.arg(),
                     A.searchY.arg(), A.neighbourSads.arg(), sadArray.arg(), outX.arg(),
                     outY.arg()});
                (void)outX;
            }
        };
        // 3.
        sad("blockSad16", 16, A.bestSad);
        copy(A.bestSad, A.startSad, n);
        // 4. 5.
        descend(A.bestSad, A.searchX, A.searchY);
        copy(A.searchX, A.bestX, n);
        copy(A.searchY, A.bestY, n);
        // 6.
        run("candidateSads16", lanesGrid(n, 32), lanesBlock(n, 32),
            {nb, argInt(origin), cur, argInt(origin), argInt(w), argInt(stride), argInt(h),
             A.vectorX.arg(), A.vectorY.arg(), A.candidateX.arg(), A.candidateY.arg(),
             argInt(levelOffset), argInt(n), A.blockX.arg(), A.blockY.arg(),
             A.neighbourSads.arg()});
        run("selectBestCandidate", perBlockGrid(n), perBlock(n),
            {argInt(w), argInt(h), A.candidateX.arg(), A.candidateY.arg(), argInt(levelOffset),
             argInt(n), A.blockX.arg(), A.blockY.arg(), A.neighbourSads.arg(), A.flags.arg(),
             A.candidateBestSad.arg(), A.searchX.arg(), A.searchY.arg()});
        // 7. 8.
        sad("blockSad16", 16, A.candidateStartSad);
        copy(A.candidateStartSad, A.candidateBestSad, n);
        descend(A.candidateBestSad, A.searchX, A.searchY);
        // 9.
        run("mergeCandidateSearch", perBlockGrid(n), perBlock(n),
            {argInt(w), argInt(h), argInt(n), A.candidateBestSad.arg(), A.searchX.arg(),
             A.searchY.arg(), A.candidateStartSad.arg(), A.startSad.arg(), A.flags.arg(),
             A.bestSad.arg(), A.bestX.arg(), A.bestY.arg()});
        // 10.
        run("initWideBlockSearch", perBlockGrid(n), perBlock(n),
            {A.flags.arg(), argInt(w), argInt(h), A.vectorX.arg(), A.vectorY.arg(),
             argInt(levelOffset), argInt(bx), argInt(by), A.blockX.arg(), A.blockY.arg(),
             A.searchX.arg(), A.searchY.arg()});
        sad("blockSad32", 32, A.bestSad);
        const KernelDim3 wideGrid = {uint32_t((64 * n + 255) / 256), 1, 1};
        run(variant_ ? "neighbourSads32Variant" : "neighbourSads32",
            variant_ ? splitGrid(wideGrid) : wideGrid, {256, 1, 1},
            {A.flags.arg(), nb, argInt(origin), cur, argInt(origin), argInt(w), argInt(stride),
             argInt(h), argInt(n), A.blockX.arg(), A.blockY.arg(), A.searchX.arg(), A.searchY.arg(),
             A.neighbourSads.arg()});
        // 11.
        run("selectBestNeighbour", perBlockGrid(n), perBlock(n),
            {A.flags.arg(), argInt(1), argInt(n), A.bestSad.arg(), A.searchX.arg(), A.searchY.arg(),
             A.neighbourSads.arg(), A.bestSad.arg(), A.bestX.arg(), A.bestY.arg()});
        // 12.
        run("storeBlockResults", perBlockGrid(n), perBlock(n),
            {A.flags.arg(), A.blockX.arg(), A.blockY.arg(), A.bestSad.arg(), A.bestX.arg(),
             A.bestY.arg(), A.blockErrors.arg(), A.vectorX.arg(), A.vectorY.arg(),
             argInt(levelOffset), argInt(n)});
        // 13.
        if (finerBlocksX > 0) {
            const uint32_t gx = uint32_t(std::min(32, finerBlocksX)),
                           gy = uint32_t(std::min(8, finerBlocksY));
            run("propagateToFinerLevel",
                {(uint32_t(finerBlocksX) + gx - 1) / gx, (uint32_t(finerBlocksY) + gy - 1) / gy, 1},
                {gx, gy, 1},
                {A.vectorX.arg(), A.vectorY.arg(), A.candidateX.arg(), A.candidateY.arg(),
                 argInt(levelOffset), argInt(bx), argInt(by), argInt(finerOffset),
                 argInt(finerBlocksX), argInt(finerBlocksY)});
        }
    }

    // The level's mean error from the device sums, -1 without a valid error.
    int64_t meanError(int levelOffset, int n) {
        run("sumValidErrors", perBlockGrid(n), perBlock(n),
            {a_.blockErrors.arg(), argInt(levelOffset), argInt(n), a_.partialSums.arg(),
             a_.partialCounts.arg()});
        const auto& sums = a_.partialSums.download();
        const auto& counts = a_.partialCounts.download();
        uint32_t sum = 0, count = 0;
        for (int k = 0; k < (n + 255) / 256; ++k) sum += sums[k], count += counts[k];
        return count == 0 ? -1 : int64_t(sum / count);
    }

private:
    OpenClTestDevice& device_;
    SearchArrays& a_;
    bool variant_;
};

TEST_F(MotionTest, WholeLevelSearchEqualsTheCpuSearchWithBothKernelVariants) {
    // Three levels, coarsest first; each level's vectors predict the next.
    const int sizes[][2] = {{40, 24}, {80, 48}, {161, 97}};
    const int levels = 3;
    std::vector<std::unique_ptr<Level>> current, neighbour;
    std::vector<int> offsets, blocksX, blocksY;
    int total = 0, maxBlocks = 0;
    for (int k = 0; k < levels; ++k) {
        current.push_back(std::make_unique<Level>(sizes[k][0], sizes[k][1]));
        neighbour.push_back(std::make_unique<Level>(sizes[k][0], sizes[k][1]));
        const int shifts[][2] = {{2, -1}, {-3, 5}, {6, 1}};
        fillPair(*current[k], *neighbour[k], shifts[k][0], shifts[k][1], 11 + k);
        blocksX.push_back((sizes[k][0] + 15) / 16);
        blocksY.push_back((sizes[k][1] + 15) / 16);
        offsets.push_back(total);
        const int n = blocksX[k] * blocksY[k];
        total += (n + 3) / 4 * 4;
        maxBlocks = std::max(maxBlocks, n);
    }

    // The engine's search, level by level, with its own margins.
    std::vector<std::vector<MotionBlock>> cpu(levels);
    std::vector<int64_t> cpuMeasures(levels);
    int moved = 0;  // blocks whose search left the prediction
    for (int k = 0; k < levels; ++k) {
        Level mirrored(sizes[k][0], sizes[k][1]);
        mirrored.storage = neighbour[k]->storage;
        mirrored.plane.attach(mirrored.storage.data());
        mirrored.plane.mirrorMargins(kMotionMargin);
        cpu[k].resize(size_t(blocksX[k]) * blocksY[k]);
        placeBlocks(cpu[k].data(), sizes[k][0], sizes[k][1]);
        if (k == 0) {
            clearBlockPredictions(cpu[k].data(), int64_t(cpu[k].size()));
        } else {
            propagateVectors(cpu[k - 1].data(), blocksX[k - 1], blocksY[k - 1], cpu[k].data(),
                             blocksX[k], blocksY[k]);
        }
        for (MotionBlock& block : cpu[k]) {
            const int px = block.vx, py = block.vy;
            searchBlock(mirrored.plane, current[k]->plane, block);
            moved += block.vx != px || block.vy != py;
        }
        cpuMeasures[k] = levelMeasure(cpu[k].data(), int64_t(cpu[k].size()));
        if (k == levels - 1) {  // the level the device search checks the border of
            for (int y = -8; y < sizes[k][1] + 8; ++y)
                for (int x = -8; x < sizes[k][0] + 8; ++x)
                    ASSERT_EQ(neighbour[k]->plane.at(x, y) - neighbour[k]->storage.data(),
                              mirrored.plane.at(x, y) - mirrored.storage.data());
        }
    }

    EXPECT_GT(moved, 40);
    for (bool variant : {false, true}) {
        SCOPED_TRACE(variant ? "variant kernels" : "plain kernels");
        SearchArrays arrays(*device_, total, maxBlocks);
        LevelSearch search(*this, *device_, arrays, variant);
        std::vector<std::unique_ptr<DeviceLevel>> nbLevels, curLevels;
        for (int k = 0; k < levels; ++k) {
            nbLevels.push_back(std::make_unique<DeviceLevel>(*device_, *neighbour[k]));
            curLevels.push_back(std::make_unique<DeviceLevel>(*device_, *current[k]));
            const bool finer = k + 1 < levels;
            search.searchLevel(*nbLevels[k], *curLevels[k], *current[k], offsets[k],
                               finer ? offsets[k + 1] : 0, finer ? blocksX[k + 1] : 0,
                               finer ? blocksY[k + 1] : 0);
        }
        const auto& vx = arrays.vectorX.download();
        const auto& vy = arrays.vectorY.download();
        const auto& errors = arrays.blockErrors.download();
        for (int k = 0; k < levels; ++k) {
            for (size_t i = 0; i < cpu[k].size(); ++i) {
                const MotionBlock& b = cpu[k][i];
                ASSERT_EQ(vx[offsets[k] + i], b.vx) << "level " << k << " block " << i;
                ASSERT_EQ(vy[offsets[k] + i], b.vy) << "level " << k << " block " << i;
                ASSERT_EQ(errors[offsets[k] + i], b.sad) << "level " << k << " block " << i;
            }
            EXPECT_EQ(search.meanError(offsets[k], int(cpu[k].size())), cpuMeasures[k]);
        }
        // The device border equals the engine's mirrored margins.
        Level mirrored(sizes[levels - 1][0], sizes[levels - 1][1]);
        mirrored.storage = neighbour[levels - 1]->storage;
        mirrored.plane.attach(mirrored.storage.data());
        mirrored.plane.mirrorMargins(kMotionMargin);
        const auto& bordered = nbLevels[levels - 1]->pixels.download();
        const int w = sizes[levels - 1][0], h = sizes[levels - 1][1];
        for (int y = -8; y < h + 8; ++y)
            for (int x = -8; x < w + 8; ++x)
                ASSERT_EQ(bordered[mirrored.plane.at(x, y) - mirrored.storage.data()],
                          *mirrored.plane.at(x, y))
                    << x << "," << y;
    }
}

TEST_F(MotionTest, PredictionOutsideTheMarginGivesNoResult) {
    // A 16 x 16 level has one block; (9, 0) lies outside the margin and the
    // candidates are too close to the prediction to be tried.
    Level current(16, 16), neighbour(16, 16);
    fillPair(current, neighbour, 0, 0, 3);
    SearchArrays arrays(*device_, 4, 1);
    arrays.vectorX.host[0] = 9;
    arrays.vectorX.upload();
    std::fill(arrays.candidateX.host.begin(), arrays.candidateX.host.end(), 9);
    arrays.candidateX.upload();
    DeviceLevel nb(*device_, neighbour), cur(*device_, current);
    LevelSearch search(*this, *device_, arrays, true);
    search.searchLevel(nb, cur, current, 0, 0, 0, 0);
    EXPECT_EQ(arrays.blockErrors.download()[0], 0xFFFFFFFFu);
    EXPECT_EQ(arrays.vectorX.download()[0], 9);
    EXPECT_EQ(arrays.vectorY.download()[0], 0);
    EXPECT_EQ(search.meanError(0, 1), -1);
}

TEST_F(MotionTest, PlaneCopyMovesTheRegionBetweenStridesAndNothingElse) {
    // A 7 x 5 region from stride 9 at offset 3 to stride 11 at offset 5.
    const int width = 7, height = 5, srcStride = 9, dstStride = 11;
    std::vector<uint8_t> source(3 + srcStride * height);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7 + 1);
    auto src = array<uint8_t>(source);
    auto dst = array<uint8_t>(std::vector<uint8_t>(5 + dstStride * height + 4, 0xEE));
    runMotion("uint8PlaneToPlane", {1, uint32_t(height), 1}, {8, 1, 1},
              {src->arg(), argInt(3), dst->arg(), argInt(5), argInt(width), argInt(height),
               argInt(srcStride), argInt(dstStride)});
    const auto& out = dst->download();
    for (int i = 0; i < int(out.size()); ++i) {
        const int row = (i - 5) / dstStride, column = (i - 5) % dstStride;
        const bool inside = i >= 5 && row < height && column < width;
        const uint8_t want = inside ? source[3 + row * srcStride + column] : 0xEE;
        ASSERT_EQ(out[i], want) << i;
    }
}

TEST_F(MotionTest, PropagationExamples) {
    // One coarse block of (3, -5): every finer block gets (6, -10) as its
    // prediction and its four candidates.
    SearchArrays arrays(*device_, 4 + 12, 12);
    arrays.vectorX.host[0] = 3;
    arrays.vectorY.host[0] = -5;
    arrays.vectorX.upload();
    arrays.vectorY.upload();
    LevelSearch search(*this, *device_, arrays, false);
    search.run("propagateToFinerLevel", {1, 1, 1}, {3, 4, 1},
               {arrays.vectorX.arg(), arrays.vectorY.arg(), arrays.candidateX.arg(),
                arrays.candidateY.arg(), argInt(0), argInt(1), argInt(1), argInt(4), argInt(3),
                argInt(4)});
    const auto& vx = arrays.vectorX.download();
    const auto& vy = arrays.vectorY.download();
    const auto& cx = arrays.candidateX.download();
    const auto& cy = arrays.candidateY.download();
    for (int i = 4; i < 16; ++i) {
        EXPECT_EQ(vx[i], 6);
        EXPECT_EQ(vy[i], -10);
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(cx[4 * i + c], 6);
            EXPECT_EQ(cy[4 * i + c], -10);
        }
    }
    // Nearest block (1, -1), the other three (0, 0): prediction (1, -1),
    // candidates (2, -2), (0, 0), (0, 0), (0, 0). Fine block (1, 1) of a 4 x 4
    // grid over a 2 x 2 coarse grid has coarse block 0 as its nearest.
    SearchArrays grid(*device_, 4 + 16, 16);
    grid.vectorX.host[0] = 1;
    grid.vectorY.host[0] = -1;
    grid.vectorX.upload();
    grid.vectorY.upload();
    LevelSearch second(*this, *device_, grid, false);
    second.run(
        "propagateToFinerLevel", {1, 1, 1}, {4, 4, 1},
        {grid.vectorX.arg(), grid.vectorY.arg(), grid.candidateX.arg(), grid.candidateY.arg(),
         argInt(0), argInt(2), argInt(2), argInt(4), argInt(4), argInt(4)});
    const int fine = 4 + 1 * 4 + 1;
    EXPECT_EQ(grid.vectorX.download()[fine], 1);
    EXPECT_EQ(grid.vectorY.download()[fine], -1);
    const auto& gx = grid.candidateX.download();
    const auto& gy = grid.candidateY.download();
    EXPECT_EQ(
        (std::vector<int>{gx[4 * fine], gx[4 * fine + 1], gx[4 * fine + 2], gx[4 * fine + 3]}),
        (std::vector<int>{2, 0, 0, 0}));
    EXPECT_EQ(
        (std::vector<int>{gy[4 * fine], gy[4 * fine + 1], gy[4 * fine + 2], gy[4 * fine + 3]}),
        (std::vector<int>{-2, 0, 0, 0}));
    // The first row and column take E2 = E and C2 = C: block (0, 0) sees only
    // the coarse block (1, -1), so its prediction is 32 / 16 = 2 per unit.
    EXPECT_EQ(grid.vectorX.host[4], 2);
    EXPECT_EQ(grid.vectorY.host[4], -2);
}

TEST_F(MotionTest, ValidErrorSumsPer256Blocks) {
    SearchArrays arrays(*device_, 300, 300);
    LevelSearch search(*this, *device_, arrays, false);
    std::fill(arrays.blockErrors.host.begin(), arrays.blockErrors.host.end(), 0xFFFFFFFFu);
    arrays.blockErrors.upload();
    EXPECT_EQ(search.meanError(0, 300), -1);
    for (int i = 0; i < 300; ++i) arrays.blockErrors.host[i] = i % 2 == 0 ? 10 : 11;
    arrays.blockErrors.upload();
    EXPECT_EQ(search.meanError(0, 300), 10);
    EXPECT_EQ(arrays.partialCounts.host[0], 256u);
    EXPECT_EQ(arrays.partialCounts.host[1], 44u);
}

}  // namespace
}  // namespace lumora::test
