/*
 * Checks the plane-filter kernels by running each on a device and comparing its output with a CPU
 * reference or with values worked out by hand. A typical case builds a seeded random plane,
 * surrounds source and destination with canaries at some offset, launches the kernel with a grid
 * and block derived from the plane size, then downloads the result and checks samples and
 * canaries. The plane-selection test instead chains three kernels over shared buffers, so their
 * order matters there. Small literal examples pin down edge rules such as mirroring, dropped odd
 * edges and ties.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gpu/FilterKernelSet.h"
#include "gpu/kernels/KernelReferences.h"
#include "gpu/kernels/KernelTestSupport.h"

namespace lumora::test {
namespace {

using NeighbourhoodTest = KernelTest;

// Plane shapes: the one-dimensional lengths as widths and as heights.
std::vector<std::pair<int, int>> planeShapes() {
    // Every length appears once as a width and once as a height, next to a small fixed other side,
    // so a mix-up of w and h shows. The 33 x 17 plane adds a case with both sides odd. Tests skip
    // the shapes that are too small for their kernel.
    std::vector<std::pair<int, int>> shapes;
    for (int n : kLengths) {
        shapes.push_back({n, 3});
        shapes.push_back({5, n});
    }
    shapes.push_back({33, 17});
    return shapes;
}

// Launches (min(limit, w), 1, 1) x (ceil(w / block), rows, 1).
KernelDim3 rowBlock(int w, int limit) {
    return {uint32_t(std::min(w, limit)), 1, 1};
}
// Must be given the same w and limit as rowBlock, because the product of the two is the number of
// work items across. The division rounds up: w = 257 with limit 128 gives 3 groups of 128, or 384
// items, so the kernel has to ignore the last 127. Needs w of at least 1, as b is the divisor.
KernelDim3 rowGrid(int w, int rows, int limit) {
    const int b = std::min(w, limit);
    return {uint32_t((w + b - 1) / b), uint32_t(rows), 1};
}

// The number of samples checked comes from want, and offset is where the first one sits in got. A
// broken canary is recorded and the comparison goes on, while the first bad sample leaves this
// helper only, so the calling test continues with its next shape.
void expectPlaneNear(const std::vector<float>& got, int offset, const std::vector<float>& want,
                     float tolerance) {
    EXPECT_TRUE(canariesIntact(got, offset, int(want.size())));
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_TRUE(closeRelative(got[offset + i], want[i], tolerance))
            << "sample " << i << ": " << got[offset + i] << " vs " << want[i];
}

TEST_F(NeighbourhoodTest, Reduce2x2AveragesQuadsAndDropsTheOddEdge) {
    std::vector<std::pair<int, int>> shapes = planeShapes();
    shapes.push_back({5, 3});
    for (auto [w, h] : shapes) {
        // Without one whole 2 x 2 quad there is no output, and w / 2 = 0 would make rowGrid divide
        // by zero.
        if (w < 2 || h < 2) continue;
        // A non-zero offset shows whether the kernel applies it to both buffers; with 0 alone an
        // ignored offset would pass.
        for (int offset : {0, 5}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            const std::vector<float> in = randomFloats(size_t(w) * h, 0, 255, w * h);
            const std::vector<float> want = ref::reduce2x2(in, w, h);
            auto src = array<float>(withCanaries(in, offset));
            // The output area is filled with the canary value too, so a sample the kernel skips
            // still holds the filler and not a computed result.
            auto dst = array<float>(
                withCanaries(std::vector<float>(want.size(), canaryValue<float>()), offset));
            // Grid and block follow the halved output size, while the kernel receives the full
            // source size, which it needs to step from one source row to the next.
            runFilter(
                "reduce2x2Mean", rowGrid(w / 2, h / 2, 1024), rowBlock(w / 2, 1024),
                {src->arg(), argInt(offset), dst->arg(), argInt(offset), argInt(w), argInt(h)});
            // Zero tolerance: the quad mean is expected to equal the reference without any
            // allowance for rounding.
            expectPlaneNear(dst->download(), offset, want, 0);
        }
    }
    // 5 x 3 -> 2 x 1: the last column and row are not read.
    auto src = array<float>({1, 2, 3, 4, 99, 5, 6, 7, 8, 99, 99, 99, 99, 99, 99});
    auto dst = array<float>({0, 0});
    runFilter("reduce2x2Mean", {1, 1, 1}, {2, 1, 1},
              {src->arg(), argInt(0), dst->arg(), argInt(0), argInt(5), argInt(3)});
    // The quads are (1 + 2 + 5 + 6) / 4 = 3.5 and (3 + 4 + 7 + 8) / 4 = 5.5. Reading any 99 would
    // shift one of them visibly.
    EXPECT_EQ(dst->download(), (std::vector<float>{3.5f, 5.5f}));
}

TEST_F(NeighbourhoodTest, ExpandDoublesLevelsAndIndexMaps) {
    for (auto [w, h] : planeShapes())
        for (int odd = 0; odd < 4; ++odd) {
            // Bit 0 of odd adds a column to the doubled plane and bit 1 adds a row, giving (2w +
            // oddW) x (2h + oddH) samples. The offset varies along with it: odd = 3 sets both
            // flags and uses offset 9.
            const int oddW = odd & 1, oddH = odd >> 1, offset = 3 * odd;
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " odd " +
                         std::to_string(odd));
            const std::vector<float> in = randomFloats(size_t(w) * h, 0, 255, w + h);
            const std::vector<float> want = ref::expand2x(in, w, h, oddW, oddH);
            auto src = array<float>(withCanaries(in, offset));
            auto dst = array<float>(
                withCanaries(std::vector<float>(want.size(), canaryValue<float>()), offset));
            const std::vector<KernelArg> args = {src->arg(),     argInt(offset), dst->arg(),
                                                 argInt(offset), argInt(w),      argInt(h),
                                                 argInt(oddW),   argInt(oddH)};
            // The launch spans the source plane, not the output, so one work item writes a whole 2
            // x 2 output quad, and more where an odd flag adds an edge.
            runFilter("expand2xBilinear", rowGrid(w, h, 256), rowBlock(w, 256), args);
            expectPlaneNear(dst->download(), offset, want, 1e-6f);

            // Both index maps come from the same random plane. The bytes drop the fraction, and
            // the ints are shifted by 100 so that negative values are covered as well: 42.7
            // becomes 42 and -58.
            std::vector<uint8_t> bytes(in.size());
            std::vector<int32_t> ints(in.size());
            for (size_t i = 0; i < in.size(); ++i)
                bytes[i] = uint8_t(in[i]), ints[i] = int32_t(in[i]) - 100;
            auto src8 = array<uint8_t>(withCanaries(bytes, offset));
            auto dst8 =
                array<uint8_t>(withCanaries(std::vector<uint8_t>(want.size(), 0x5A), offset));
            runFilter("expandIndexMap2xUint8", rowGrid(w, h, 256), rowBlock(w, 256),
                      {src8->arg(), argInt(offset), dst8->arg(), argInt(offset), argInt(w),
                       argInt(h), argInt(oddW), argInt(oddH)});
            const auto& o8 = dst8->download();
            EXPECT_TRUE(canariesIntact(o8, offset, int(want.size())));
            const auto want8 = ref::expandIndex(bytes, w, h, oddW, oddH);
            // Indices are compared exactly, since an expanded map may only repeat source entries;
            // a blend of two indices would mean nothing.
            ASSERT_TRUE(std::equal(want8.begin(), want8.end(), o8.begin() + offset));
            auto src32 = array<int32_t>(withCanaries(ints, offset));
            auto dst32 =
                array<int32_t>(withCanaries(std::vector<int32_t>(want.size(), 0x5A), offset));
            runFilter("expandIndexMap2xInt32", rowGrid(w, h, 256), rowBlock(w, 256),
                      {src32->arg(), argInt(offset), dst32->arg(), argInt(offset), argInt(w),
                       argInt(h), argInt(oddW), argInt(oddH)});
            const auto& o32 = dst32->download();
            EXPECT_TRUE(canariesIntact(o32, offset, int(want.size())));
            const auto want32 = ref::expandIndex(ints, w, h, oddW, oddH);
            ASSERT_TRUE(std::equal(want32.begin(), want32.end(), o32.begin() + offset));
        }
    // A 1 x 1 level with both odd flags is a 3 x 3 plane of its sample; the
    // row (0, 4) doubles to (0, 1, 3, 4).
    auto one = array<float>({7});
    auto nine = array<float>(std::vector<float>(9, 0));
    runFilter("expand2xBilinear", {1, 1, 1}, {1, 1, 1},
              {one->arg(), argInt(0), nine->arg(), argInt(0), argInt(1), argInt(1), argInt(1),
               argInt(1)});
    // One work item fills all nine samples here: its own quad plus the extra column, row and
    // corner.
    EXPECT_EQ(nine->download(), std::vector<float>(9, 7));
    auto row = array<float>({0, 4});
    auto doubled = array<float>(std::vector<float>(8, 0));
    runFilter("expand2xBilinear", {1, 1, 1}, {2, 1, 1},
              {row->arg(), argInt(0), doubled->arg(), argInt(0), argInt(2), argInt(1), argInt(0),
               argInt(0)});
    // Inner samples weight the nearer source 3 to 1: (3 x 0 + 4) / 4 = 1 and (0 + 3 x 4) / 4 = 3.
    // The outer ones have no further neighbour and keep 0 and 4. The source has a single row, so
    // both output rows are equal.
    EXPECT_EQ(doubled->download(), (std::vector<float>{0, 1, 3, 4, 0, 1, 3, 4}));
}

// One box-mean launch with the geometry its kernel uses.
struct BoxLaunch {
    // Besides naming the kernel, this string selects the argument list and launch geometry in
    // runBoxMean and the restrictions on width, radius and offset in the test.
    const char* kernel;
    // True when the window runs along a row, so that r is bounded by the width; otherwise it runs
    // down a column and the height is the bound.
    bool alongRows;
};

// Matches the kernel name to the arguments and work-group shape it expects. The final branch takes
// any name not matched before it, so a kernel with another signature needs a branch of its own
// ahead of it.
void runBoxMean(KernelTest& t, OpenClTestDevice& device, const char* kernel,
                DeviceArray<float>& src, DeviceArray<float>& dst, int offset, int w, int h, int r) {
    const std::string name = kernel;
    std::vector<KernelArg> args = {src.arg(), argInt(offset), dst.arg(), argInt(offset)};
    if (name == "boxMeanColumnsPlain" || name == "boxMeanRowsPlain") {
        args.insert(args.end(), {argInt(w), argInt(h), argInt(r)});
        device.launch(OpenClTestDevice::kFilter, name, rowGrid(w, h, 128), rowBlock(w, 128), args);
    } else if (name == "boxMeanColumnsTiled" || name == "boxMeanColumnsLocal") {
        // These kernels work on tiles of 16 rows, so the grid counts tiles instead of rows,
        // rounded up: h = 33 needs (33 + 15) / 16 = 3. The same 16 is passed as an argument and
        // has to change together with the grid.
        args.insert(args.end(), {argInt(w), argInt(h), argInt(16), argInt(r)});
        device.launch(OpenClTestDevice::kFilter, name, rowGrid(w, (h + 15) / 16, 128),
                      rowBlock(w, 128), args);
    } else if (name == "boxMeanColumnsTiledVec4") {
        // Replaces the common arguments, because this kernel counts offsets and width in groups of
        // four floats. Both must be multiples of 4 or the divisions lose samples; offset 8 is
        // passed as 2.
        args = {src.arg(),     argInt(offset / 4), dst.arg(),  argInt(offset / 4),
                argInt(w / 4), argInt(h),          argInt(16), argInt(r)};
        device.launch(OpenClTestDevice::kFilter, name, rowGrid(w / 4, (h + 15) / 16, 128),
                      rowBlock(w / 4, 128), args);
    } else if (name == "boxMeanRowsLocal") {
        args.insert(args.end(), {argInt(w), argInt(h), argInt(r)});
        // The returned width can exceed the row: for w = 300 and r = 260 it is 410, which makes a
        // single group. Zero means that no block fits the limits, and it has to be replaced before
        // it is used as the divisor below.
        uint32_t block = rowMeanLocalBlockWidth(w, r, 512);
        if (block == 0) block = uint32_t(std::min(w, 512));  // the kernel copes even so
        device.launch(OpenClTestDevice::kFilter, name,
                      {(uint32_t(w) + block - 1) / block, uint32_t(h), 1}, {block, 1, 1}, args);
    } else {  // boxMeanRowsRadius1
        // No radius is passed, so the result only matches a reference computed with r = 1.
        args.insert(args.end(), {argInt(w), argInt(h)});
        device.launch(OpenClTestDevice::kFilter, name, rowGrid(w, h, 256), rowBlock(w, 256), args);
    }
}

TEST_F(NeighbourhoodTest, BoxMeansMatchTheMirroredWindowMean) {
    const BoxLaunch launches[] = {
        {"boxMeanColumnsPlain", false},     {"boxMeanColumnsTiled", false},
        {"boxMeanColumnsTiledVec4", false}, {"boxMeanColumnsLocal", false},
        {"boxMeanRowsPlain", true},         {"boxMeanRowsLocal", true},
        {"boxMeanRowsRadius1", true}};
    for (const BoxLaunch& launch : launches)
        for (auto [w, h] : planeShapes()) {
            const std::string name = launch.kernel;
            const int extent = launch.alongRows ? w : h;
            // A window along a single sample has no radius that is both positive and below the
            // extent.
            if (extent < 2) continue;
            if (name == "boxMeanColumnsTiledVec4" && w % 4 != 0) continue;
            // The last entry is the widest window allowed for this extent. Small extents can
            // repeat a radius or list one that is too large, which the loop below drops: extent 2
            // gives 1, 2, 1 and runs 1 twice.
            std::vector<int> radii = {1, 2, extent - 1};
            // Adds a mid-sized window of 41 samples, but only where the line is at least that
            // long.
            if (extent > 40) radii.push_back(20);
            if (name == "boxMeanRowsRadius1") radii = {1};
            for (int r : radii) {
                // Mirroring about the edge sample turns index -r into r, which exists only while r
                // is below the extent.
                if (r >= extent) continue;
                // The four-float kernel needs an offset divisible by 4; the others get an odd one,
                // so that they cannot rely on alignment.
                const int offset = name == "boxMeanColumnsTiledVec4" ? 8 : 5;
                SCOPED_TRACE(name + " " + std::to_string(w) + "x" + std::to_string(h) + " r " +
                             std::to_string(r));
                const std::vector<float> in = randomFloats(size_t(w) * h, 0, 255, w * 7 + h);
                const std::vector<float> want = ref::boxMean(in, w, h, r, launch.alongRows);
                DeviceArray<float> src(*device_, withCanaries(in, offset));
                DeviceArray<float> dst(
                    *device_,
                    withCanaries(std::vector<float>(want.size(), canaryValue<float>()), offset));
                runBoxMean(*this, *device_, launch.kernel, src, dst, offset, w, h, r);
                // Rounding error grows with the number of samples summed, so the tolerance scales
                // with the window: r = 20 sums 41 samples and allows 4.1e-5.
                expectPlaneNear(dst.download(), offset, want, 1e-6f * float(2 * r + 1));
            }
        }
}

TEST_F(NeighbourhoodTest, RowMeanWorkedExampleAndLocalTileLimits) {
    auto src = array<float>({1, 2, 6});
    auto dst = array<float>({0, 0, 0});
    for (const char* kernel : {"boxMeanRowsPlain", "boxMeanRowsLocal", "boxMeanRowsRadius1"}) {
        runBoxMean(*this, *device_, kernel, *src, *dst, 0, 3, 1, 1);
        const auto& out = dst->download();
        // The edge sample is not repeated when the row is mirrored. The window at the left end
        // reads 2, 1, 2, which gives 5 / 3, and the one at the right end reads 2, 6, 2, which
        // gives 10 / 3.
        EXPECT_FLOAT_EQ(out[0], 5.0f / 3) << kernel;
        EXPECT_FLOAT_EQ(out[1], 3.0f) << kernel;
        EXPECT_FLOAT_EQ(out[2], 10.0f / 3) << kernel;
    }
    // Width 20, radius 16: a block of 26. Radii whose segment outgrows the
    // 1032-float tile, or whose block outgrows the limit, take the plain kernel.
    EXPECT_EQ(rowMeanLocalBlockWidth(20, 16, 512), 26u);
    EXPECT_EQ(rowMeanLocalBlockWidth(1001, 1, 512), 512u);
    EXPECT_EQ(rowMeanLocalBlockWidth(1001, 300, 512), 0u);   // block 556 > 512
    EXPECT_EQ(rowMeanLocalBlockWidth(1001, 300, 1024), 0u);  // 556 + 600 > 1032
    EXPECT_EQ(rowMeanLocalBlockWidth(300, 260, 512), 410u);  // 410 + 520 fits
    EXPECT_EQ(rowMeanLocalBlockWidth(1001, 20, 1024), 0u);   // 1001 + 40 > 1032
    EXPECT_EQ(rowMeanLocalBlockWidth(256, 400, 512), 0u);    // 528 > 512
}

TEST_F(NeighbourhoodTest, LineMeansFollowTheirDigitalLines) {
    // Covers both signs and slopes below, at and above 1, so lines that advance mainly by columns
    // and lines that advance mainly by rows are both followed.
    const float slopes[] = {0.5f, 1.0f, 2.0f, -0.5f, -2.0f, 0.3f, -7.0f};
    const std::pair<int, int> shapes[] = {{1, 5},   {5, 1},   {3, 4},  {17, 9},
                                          {40, 33}, {257, 3}, {3, 257}};
    for (float slope : slopes)
        for (auto [w, h] : shapes)
            for (int r : {1, 2, 5}) {
                SCOPED_TRACE("slope " + std::to_string(slope) + " " + std::to_string(w) + "x" +
                             std::to_string(h) + " r " + std::to_string(r));
                const std::vector<float> in = randomFloats(size_t(w) * h, 0, 255, w * h + r);
                const std::vector<float> want = ref::lineMean(in, w, h, r, slope);
                const int offset = 7;
                auto src = array<float>(withCanaries(in, offset));
                auto dst = array<float>(
                    withCanaries(std::vector<float>(want.size(), canaryValue<float>()), offset));
                runFilter("lineMeanAtAngle", rowGrid(w, h, 512), rowBlock(w, 512),
                          {src->arg(), argInt(offset), dst->arg(), argInt(offset), argInt(w),
                           argInt(h), argInt(r), argFloat(slope)});
                expectPlaneNear(dst->download(), offset, want, 1e-6f * float(2 * r + 1));
            }
    // Integer steps: m columns per l rows, the slope l / m, on the launch
    // geometry of the stepped kernel.
    const int steps[][2] = {{1, 1}, {2, 1}, {1, 2}, {-1, 2}, {-2, 1}, {-1, 1}};
    for (const auto& step : steps)
        for (auto [w, h] : shapes)
            for (int r : {1, 3}) {
                const int m = step[0], l = step[1], am = std::abs(m);
                SCOPED_TRACE("steps " + std::to_string(m) + "," + std::to_string(l) + " " +
                             std::to_string(w) + "x" + std::to_string(h));
                const std::vector<float> in = randomFloats(size_t(w) * h, 0, 255, w + h + r);
                const std::vector<float> want = ref::lineMean(in, w, h, r, float(l) / float(m));
                auto src = array<float>(withCanaries(in, 0));
                auto dst = array<float>(
                    withCanaries(std::vector<float>(want.size(), canaryValue<float>()), 0));
                const uint32_t block = uint32_t(std::min(w, 128));
                // A group covers 32 / am rows, and one more group than the rounded-up column count
                // is launched across. For 40 x 33 with m = 2, the block is 40, x is (20 + 39) / 40
                // + 1 = 2 and y is (33 + 15) / 16 = 3. The 32 is also the last kernel argument, so
                // the two must stay equal.
                const KernelDim3 grid = {uint32_t(((w / am) + block - 1) / block + 1),
                                         uint32_t((h + 32 / am - 1) / (32 / am)), 1};
                runFilter("lineMeanAtAngleStepped", grid, {block, 1, 1},
                          {src->arg(), argInt(0), dst->arg(), argInt(0), argInt(w), argInt(h),
                           argInt(r), argInt(m), argInt(l), argInt(128), argInt(32)});
                expectPlaneNear(dst->download(), 0, want, 1e-6f * float(2 * r + 1));
            }
    // A line of 3 samples with r = 2: all three get the mean of the three.
    // Slope 1 on a 3 x 3 plane: the main diagonal is such a line.
    auto src = array<float>({3, 0, 0, 0, 6, 0, 0, 0, 12});
    auto dst = array<float>(std::vector<float>(9, 0));
    runFilter("lineMeanAtAngle", {1, 3, 1}, {3, 1, 1},
              {src->arg(), argInt(0), dst->arg(), argInt(0), argInt(3), argInt(3), argInt(2),
               argFloat(1)});
    // Indices 0, 4 and 8 are the diagonal, with mean (3 + 6 + 12) / 3 = 7.
    const auto& out = dst->download();
    EXPECT_FLOAT_EQ(out[0], 7);
    EXPECT_FLOAT_EQ(out[4], 7);
    EXPECT_FLOAT_EQ(out[8], 7);
}

// ---------------------------------------------------------------- plane selection

template <class Index>
void checkPlaneSelection(KernelTest& t, OpenClTestDevice& device, const std::string& width) {
    // Runs the maximum, gather and merge kernels on the same buffers. The first fills index and
    // maximum, the second reads index, and the third overwrites both, so gather has to run before
    // merge. The width string must name the kernels whose index type is Index.
    const std::string maxName = "maxOverPlanes" + width + "Index";
    const std::string gatherName = "gatherBy" + width + "Index";
    const std::string mergeName = "mergeCoarserChoice" + width + "Index";
    const int count = 5;
    for (int n : kLengths)
        for (int offset : kOffsets) {
            SCOPED_TRACE(width + " n " + std::to_string(n) + " offset " + std::to_string(offset));
            // The planes lie three samples further apart than their length, so a kernel that uses
            // n where it needs the stride reads wrong values.
            const int stride = n + 3;
            std::vector<float> planes = randomFloats(size_t(stride) * count, -20, 100, n + offset);
            // Makes planes 1 and 3 equal at every seventh sample. Where that shared value is the
            // largest, the higher plane number must be reported.
            for (int i = 0; i < n; i += 7) planes[i + stride] = planes[i + 3 * stride];  // ties
            // Runs after the ties so that these samples stay negative in all planes, from -1 in
            // plane 0 to -5 in plane 4.
            for (int i = 2; i < n; i += 11)
                for (int j = 0; j < count; ++j) planes[i + j * stride] = -1.0f - j;  // all negative
            DeviceArray<float> planeArray(device, withCanaries(planes, offset));
            DeviceArray<Index> index(
                device, withCanaries(std::vector<Index>(n, canaryValue<Index>()), offset));
            DeviceArray<float> maximum(
                device, withCanaries(std::vector<float>(n, canaryValue<float>()), offset));
            device.launch(
                OpenClTestDevice::kFilter, maxName, grid1d(n), block1d(n),
                {planeArray.arg(), argInt(offset), index.arg(), argInt(offset), maximum.arg(),
                 argInt(offset), argInt(n), argInt(stride), argInt(count)});
            std::vector<Index> wantIndex(n);
            std::vector<float> wantMax(n);
            for (int i = 0; i < n; ++i) {
                // Starting from 0 with arg 0 means a sample that is negative in every plane yields
                // maximum 0 and index 0. The <= lets a later equal plane replace an earlier one.
                float best = 0;
                int arg = 0;
                for (int j = 0; j < count; ++j)
                    if (best <= planes[i + j * stride]) best = planes[i + j * stride], arg = j;
                wantIndex[i] = Index(arg);
                wantMax[i] = best;
            }
            const auto& gotIndex = index.download();
            const auto& gotMax = maximum.download();
            EXPECT_TRUE(canariesIntact(gotIndex, offset, n));
            EXPECT_TRUE(canariesIntact(gotMax, offset, n));
            // Both outputs are picked, not calculated, so they have to match exactly.
            ASSERT_TRUE(std::equal(wantIndex.begin(), wantIndex.end(), gotIndex.begin() + offset));
            ASSERT_TRUE(std::equal(wantMax.begin(), wantMax.end(), gotMax.begin() + offset));

            DeviceArray<float> gathered(
                device, withCanaries(std::vector<float>(n, canaryValue<float>()), offset));
            device.launch(OpenClTestDevice::kFilter, gatherName, grid1d(n), block1d(n),
                          {index.arg(), argInt(offset), planeArray.arg(), argInt(offset),
                           gathered.arg(), argInt(offset), argInt(stride), argInt(n)});
            const auto& got = gathered.download();
            EXPECT_TRUE(canariesIntact(got, offset, n));
            // The expected value comes from the plane itself and not from wantMax. At i = 2 the
            // index is 0 and the gathered value is -1, although the maximum reported there is 0.
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(got[offset + i], planes[i + wantIndex[i] * stride]);

            std::vector<Index> coarse(n);
            // Cycles through planes 0, 3, 1, 4, 2, so that neighbouring samples refer to different
            // planes.
            for (int i = 0; i < n; ++i) coarse[i] = Index((i * 3) % count);
            const std::vector<float> weight = randomFloats(n, -0.5f, 0.5f, n);
            DeviceArray<Index> coarseArray(device, withCanaries(coarse, offset));
            DeviceArray<float> weightArray(device, withCanaries(weight, offset));
            // Coarse, index and maximum are all updated in place. The checks below therefore rely
            // on the host copies coarse, wantIndex and wantMax for the values from before the
            // merge.
            device.launch(OpenClTestDevice::kFilter, mergeName, grid1d(n), block1d(n),
                          {coarseArray.arg(), argInt(offset), weightArray.arg(), argInt(offset),
                           index.arg(), argInt(offset), maximum.arg(), argInt(offset),
                           planeArray.arg(), argInt(offset), argInt(stride), argInt(n)});
            const auto& c = coarseArray.download();
            const auto& idx = index.download();
            const auto& mx = maximum.download();
            EXPECT_TRUE(canariesIntact(c, offset, n));
            for (int i = 0; i < n; ++i) {
                // Whichever side wins, the coarse buffer ends up with the choice that index held
                // before the merge.
                ASSERT_EQ(c[offset + i], wantIndex[i]);
                // The coarser choice competes with its plane value scaled by 1 + weight and wins
                // only if strictly greater. With a maximum of 40, weight 0.25 and plane value 36,
                // g is 45, so index takes the coarse plane and maximum becomes 45. The exact
                // comparison below needs the kernel to round this product the same way.
                const float g = (1.0f + weight[i]) * planes[i + coarse[i] * stride];
                const bool coarserWins = wantMax[i] < g;
                ASSERT_EQ(idx[offset + i], coarserWins ? coarse[i] : wantIndex[i]) << i;
                ASSERT_EQ(mx[offset + i], coarserWins ? g : wantMax[i]) << i;
            }
        }
}

TEST_F(NeighbourhoodTest, PlaneSelectionWithBothIndexWidths) {
    // The element type and the name suffix are paired by hand; a mismatch would make the kernel
    // read index buffers with the wrong element size.
    checkPlaneSelection<uint8_t>(*this, *device_, "Uint8");
    checkPlaneSelection<int32_t>(*this, *device_, "Int32");
}

TEST_F(NeighbourhoodTest, PlaneSelectionWorkedExamples) {
    // (2, 5, 5): plane 2 with 5; (-1, -2): plane 0 with 0.
    auto planes = array<float>({2, -1, 5, -2, 5, -3});
    // The 9s are not valid plane numbers here, so an output left unwritten cannot pass for a
    // result.
    auto index = array<uint8_t>({9, 9});
    auto maximum = array<float>({9, 9});
    // With two samples, stride 2 and three planes, sample 0 reads entries 0, 2 and 4 and sample 1
    // reads entries 1, 3 and 5.
    runFilter("maxOverPlanesUint8Index", {1, 1, 1}, {2, 1, 1},
              {planes->arg(), argInt(0), index->arg(), argInt(0), maximum->arg(), argInt(0),
               argInt(2), argInt(2), argInt(3)});
    EXPECT_EQ(index->download(), (std::vector<uint8_t>{2, 0}));
    EXPECT_EQ(maximum->download(), (std::vector<float>{5, 0}));
    // Merge tie: the weighted coarse value equals the maximum, so the current
    // choice stays; coarse receives the current choice either way.
    auto stack = array<float>({4, 2});  // plane 0 = 4, plane 1 = 2 (stride 1)
    auto coarse = array<uint8_t>({1});
    auto weight = array<float>({1.0f});  // (1 + 1) x 2 = 4
    auto current = array<uint8_t>({0});
    auto best = array<float>({4});
    runFilter("mergeCoarserChoiceUint8Index", {1, 1, 1}, {1, 1, 1},
              {coarse->arg(), argInt(0), weight->arg(), argInt(0), current->arg(), argInt(0),
               best->arg(), argInt(0), stack->arg(), argInt(0), argInt(1), argInt(1)});
    // The current choice and its maximum are unchanged, while coarse goes from 1 to 0.
    EXPECT_EQ(current->download()[0], 0);
    EXPECT_EQ(best->download()[0], 4);
    EXPECT_EQ(coarse->download()[0], 0);
}

}  // namespace
}  // namespace lumora::test
