#include "engine/temporal/OverlappedBlockCompensation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "engine/SimdPaths.h"
#include "engine/temporal/BlockMotionSearch.h"

namespace lumora {
namespace {

// ---- Weight tables ----

TEST(CompensationWeights, TentPeaksAtTheCoreCentreAndVanishesAtRowAndColumnZero) {
    const int16_t* w16 = compensationWeights16();
    const int32_t* w32 = compensationWeights32();
    const float* wf = compensationWeightsFloat();
    EXPECT_EQ(w16[16 * 32 + 16], 16);
    EXPECT_EQ(w16[8 * 32 + 8], 4);     // 8 * 8 / 16: a frame corner's only window
    EXPECT_EQ(w16[16 * 32 + 31], 1);   // 16 * 1 / 16
    EXPECT_EQ(w16[15 * 32 + 17], 14);  // 15 * 15 / 16 = 14.06
    for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(w16[k], 0);
        EXPECT_EQ(w16[k * 32], 0);
    }
    for (int k = 0; k < 32 * 32; ++k) {
        EXPECT_EQ(w32[k], w16[k]);
        EXPECT_EQ(wf[k], float(w16[k]));
        EXPECT_LE(w16[k], 16);
    }
}

// ---- Kernels against their scalar references ----

template <class Sample, class Acc>
void expectAccumulationMatchesScalar(Sample top) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> any(0.0, double(top));
    const int64_t windowStride = 45, width = 64;
    std::vector<Sample> window(32 * windowStride);
    for (Sample& s : window) s = static_cast<Sample>(any(random));
    std::vector<Acc> vectorAcc(32 * (width + 16)), scalarAcc;
    for (Acc& a : vectorAcc) a = static_cast<Acc>(any(random) / 16);
    scalarAcc = vectorAcc;
    Acc* vectorRows[32];
    Acc* scalarRows[32];
    for (int i = 0; i < 32; ++i) {
        vectorRows[i] = vectorAcc.data() + i * (width + 16) + 8;
        scalarRows[i] = scalarAcc.data() + i * (width + 16) + 8;
    }
    // Whole windows, and the first rows of one as a band's edge takes them.
    const int64_t cases[][2] = {{-8, 32}, {-3, 32}, {0, 32}, {5, 32}, {24, 32}, {5, 16}, {-8, 1}};
    for (const auto& [column, rowCount] : cases) {
        if constexpr (std::is_same_v<Sample, uint8_t>) {
            accumulateWeightedWindow(window.data() + 1, windowStride, compensationWeights16(),
                                     vectorRows, column, rowCount);
            scalar::accumulateWeightedWindow(window.data() + 1, windowStride,
                                             compensationWeights16(), scalarRows, column, rowCount);
        } else if constexpr (std::is_same_v<Sample, uint16_t>) {
            accumulateWeightedWindow(window.data() + 1, windowStride, compensationWeights32(),
                                     vectorRows, column, rowCount);
            scalar::accumulateWeightedWindow(window.data() + 1, windowStride,
                                             compensationWeights32(), scalarRows, column, rowCount);
        } else {
            accumulateWeightedWindow(window.data() + 1, windowStride, compensationWeightsFloat(),
                                     vectorRows, column, rowCount);
            scalar::accumulateWeightedWindow(window.data() + 1, windowStride,
                                             compensationWeightsFloat(), scalarRows, column,
                                             rowCount);
        }
    }
    EXPECT_EQ(0, std::memcmp(vectorAcc.data(), scalarAcc.data(), vectorAcc.size() * sizeof(Acc)));
}

TEST(CompensationKernels, AccumulationMatchesScalarReference) {
    forEachSimdPath([] {
        expectAccumulationMatchesScalar<uint8_t, int16_t>(255);
        expectAccumulationMatchesScalar<uint16_t, int32_t>(65535);
        expectAccumulationMatchesScalar<float, float>(255.0f);
    });
}

// Values in the ranges compensation produces: accumulators up to 32 full
// weights of the largest sample, reciprocals of weight sums of at least 4.
void expectNormalisationMatchesScalar() {
    std::mt19937 random(11);
    for (int64_t width : {1, 7, 8, 15, 16, 17, 31, 32, 37, 64, 79}) {
        SCOPED_TRACE(width);
        std::vector<int16_t> acc8(width);
        std::vector<uint16_t> q8(width);
        std::vector<int32_t> acc16(width);
        std::vector<uint32_t> q16(width);
        std::vector<float> accF(width), qF(width);
        for (int64_t x = 0; x < width; ++x) {
            acc8[x] = static_cast<int16_t>(random() % 32768);
            q8[x] = static_cast<uint16_t>(random() % 32768);
            acc16[x] = static_cast<int32_t>(random() % (32 * 16 * 65536));
            q16[x] = static_cast<uint32_t>(random());
            accF[x] = float(random() % 100000) / 7.0f;
            qF[x] = 1.0f / float(4 + random() % 60);
        }
        std::vector<uint8_t> out8(width), ref8(width);
        normaliseAccumulatedRow(acc8.data(), q8.data(), out8.data(), width);
        scalar::normaliseAccumulatedRow(acc8.data(), q8.data(), ref8.data(), width);
        EXPECT_EQ(out8, ref8);
        std::vector<uint16_t> out16(width), ref16(width);
        normaliseAccumulatedRow(acc16.data(), q16.data(), out16.data(), width);
        scalar::normaliseAccumulatedRow(acc16.data(), q16.data(), ref16.data(), width);
        EXPECT_EQ(out16, ref16);
        std::vector<float> outF(width), refF(width);
        normaliseAccumulatedRow(accF.data(), qF.data(), outF.data(), width);
        scalar::normaliseAccumulatedRow(accF.data(), qF.data(), refF.data(), width);
        EXPECT_EQ(outF, refF);
    }
}

TEST(CompensationKernels, NormalisationMatchesScalarReferenceIncludingTails) {
    forEachSimdPath(expectNormalisationMatchesScalar);
}

TEST(CompensationKernels, NormalisationLimitsToTheSampleRange) {
    const int16_t acc8[2] = {32767, 0};
    const uint16_t q8[2] = {32767, 32767};
    uint8_t out8[2];
    scalar::normaliseAccumulatedRow(acc8, q8, out8, 2);
    EXPECT_EQ(out8[0], 255);
    EXPECT_EQ(out8[1], 0);
    const int32_t acc16[1] = {1 << 30};
    const uint32_t q16[1] = {0xFFFFFFFFu};
    uint16_t out16[1];
    normaliseAccumulatedRow(acc16, q16, out16, 1);
    EXPECT_EQ(out16[0], 65535);
}

// ---- Weight-sum reciprocal ----

TEST(WeightSumReciprocal, CornerSumIsFourAndEqualRowsShareOnePointer) {
    WeightSumReciprocal r8, r16, rf;
    r8.build(100, 96, stUInt8);
    r16.build(100, 96, stUInt16);
    rf.build(100, 96, stFloat);
    EXPECT_EQ(static_cast<const uint16_t*>(r8.rows()[0])[0], 65664 / 4);
    EXPECT_EQ(static_cast<const uint32_t*>(r16.rows()[0])[0], 2147483712u / 4 * 2);
    EXPECT_FLOAT_EQ(static_cast<const float*>(rf.rows()[0])[0], 0.25f);
    // The interior repeats with the block period; the edges do not.
    EXPECT_EQ(r8.rows()[40], r8.rows()[24]);
    EXPECT_EQ(r8.rows()[56], r8.rows()[24]);
    EXPECT_NE(r8.rows()[0], r8.rows()[1]);
    EXPECT_NE(r8.rows()[95], r8.rows()[79]);
    for (int64_t r = 0; r < 96; ++r) {
        ASSERT_EQ(0, std::memcmp(r8.rows()[r], r8.plane().row(r), 200));
    }
    r8.release();
    EXPECT_TRUE(r8.empty());
}

// ---- Plane compensation ----

// Scratch and blocks for compensating planes of one size and type.
class PlaneRig {
public:
    PlaneRig(int64_t width, int64_t height, SampleType type)
        : width_(width),
          height_(height),
          type_(type),
          blocksX_((width + 15) / 16),
          blocksY_((height + 15) / 16),
          blocks_(size_t(blocksX_ * blocksY_)),
          ring_(size_t(compensationRingBytes(width, type) / 8 + 1)),
          ringRows_(size_t(compensationRowTableBytes(height) / 8)) {
        placeBlocks(blocks_.data(), width, height);
        setVectors(0, 0);
        reciprocal_.build(width, height, type);
    }

    void setVectors(int32_t vx, int32_t vy) {
        for (MotionBlock& b : blocks_) {
            b.vx = vx;
            b.vy = vy;
        }
    }

    MotionBlock& block(int64_t row, int64_t column) { return blocks_[row * blocksX_ + column]; }

    void run(const void* source, void* output) {
        compensatePlane(source, output, width_, height_, type_, blocks_.data(), blocksX_, blocksY_,
                        ring_.data(), reinterpret_cast<void**>(ringRows_.data()),
                        reciprocal_.rows());
    }

    void runRows(const void* source, void* output, int64_t firstRow, int64_t endRow) {
        compensatePlaneRows(source, output, width_, height_, type_, blocks_.data(), blocksX_,
                            blocksY_, firstRow, endRow, ring_.data(),
                            reinterpret_cast<void**>(ringRows_.data()), reciprocal_.rows());
    }

private:
    int64_t width_, height_;
    SampleType type_;
    int64_t blocksX_, blocksY_;
    std::vector<MotionBlock> blocks_;
    std::vector<uint64_t> ring_;
    std::vector<uint64_t> ringRows_;
    WeightSumReciprocal reciprocal_;
};

struct SizeCase {
    int64_t width, height;
};

// Sizes with and without whole blocks, and the smallest the engine filters.
const SizeCase kSizes[] = {{40, 40}, {45, 37}, {96, 64}, {100, 83}};

// The normalisation's rounding terms give every 8- and 16-bit value back
// exactly, whatever the weight sum of the sample.
TEST(CompensatePlane, UniformAreaComesBackExactlyForIntegerSamples) {
    for (const SizeCase size : kSizes) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
        const size_t n = size_t(size.width * size.height);
        PlaneRig rig8(size.width, size.height, stUInt8);
        for (int v = 0; v <= 255; ++v) {
            const std::vector<uint8_t> source(n, uint8_t(v));
            std::vector<uint8_t> out(n, 0);
            rig8.run(source.data(), out.data());
            ASSERT_EQ(out, source) << "value " << v;
        }
        PlaneRig rig16(size.width, size.height, stUInt16);
        for (int v : {0, 1, 255, 256, 4095, 32767, 32768, 50000, 65534, 65535}) {
            const std::vector<uint16_t> source(n, uint16_t(v));
            std::vector<uint16_t> out(n, 0);
            rig16.run(source.data(), out.data());
            ASSERT_EQ(out, source) << "value " << v;
        }
        PlaneRig rigF(size.width, size.height, stFloat);
        for (float v : {0.0f, 0.5f, 17.25f, 128.0f, 254.9f, 255.0f}) {
            const std::vector<float> source(n, v);
            std::vector<float> out(n, -1.0f);
            rigF.run(source.data(), out.data());
            for (size_t i = 0; i < n; ++i) ASSERT_NEAR(out[i], v, 1e-5f * (1.0f + v)) << i;
        }
    }
}

// With a zero vector field every window reads the sample it adds to, so any
// picture comes back: exactly for integer samples.
TEST(CompensatePlane, ZeroVectorsReproduceATexturedPlane) {
    std::mt19937 random(3);
    for (const SizeCase size : kSizes) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
        const size_t n = size_t(size.width * size.height);
        std::vector<uint8_t> s8(n), o8(n);
        std::vector<uint16_t> s16(n), o16(n);
        std::vector<float> sf(n), of(n);
        for (size_t i = 0; i < n; ++i) {
            s8[i] = uint8_t(random());
            s16[i] = uint16_t(random());
            sf[i] = float(random() % 25600) / 100.0f;
        }
        PlaneRig(size.width, size.height, stUInt8).run(s8.data(), o8.data());
        PlaneRig(size.width, size.height, stUInt16).run(s16.data(), o16.data());
        PlaneRig(size.width, size.height, stFloat).run(sf.data(), of.data());
        EXPECT_EQ(o8, s8);
        EXPECT_EQ(o16, s16);
        for (size_t i = 0; i < n; ++i) ASSERT_NEAR(of[i], sf[i], 1e-4f) << i;
    }
}

// A neighbour that shows the picture moved by (dx, dy) comes back aligned
// with the picture wherever the windows read inside the neighbour; windows
// past the border read mirrored samples and may differ there.
TEST(CompensatePlane, KnownShiftIsCompensatedBackAwayFromTheBorders) {
    const int64_t w = 160, h = 128, pad = 40;
    std::mt19937 random(5);
    std::vector<uint8_t> canvas(size_t((w + 2 * pad) * (h + 2 * pad)));
    for (uint8_t& v : canvas) v = uint8_t(random());
    const auto cut = [&](int64_t ox, int64_t oy) {
        std::vector<uint8_t> plane(size_t(w * h));
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x)
                plane[y * w + x] = canvas[(y + oy) * (w + 2 * pad) + x + ox];
        return plane;
    };
    const std::vector<uint8_t> current = cut(pad, pad);
    struct Shift {
        int32_t dx, dy;
    };
    for (const Shift s : {Shift{3, -2}, Shift{-7, 5}, Shift{16, 0}, Shift{-1, -15}}) {
        SCOPED_TRACE(::testing::Message() << s.dx << ", " << s.dy);
        // The block at b of the current picture lies at b + shift in the neighbour.
        const std::vector<uint8_t> neighbour = cut(pad - s.dx, pad - s.dy);
        PlaneRig rig(w, h, stUInt8);
        rig.setVectors(s.dx, s.dy);
        std::vector<uint8_t> out(size_t(w * h));
        rig.run(neighbour.data(), out.data());
        const int64_t rx = 32 + std::abs(s.dx), ry = 32 + std::abs(s.dy);
        for (int64_t y = ry; y < h - ry; ++y) {
            for (int64_t x = rx; x < w - rx; ++x)
                ASSERT_EQ(out[y * w + x], current[y * w + x]) << x << ", " << y;
        }
    }
}

// Up to 16 samples past the border a window reads mirrored samples (a
// uniform area stays exact); farther out the block adds nothing and its
// samples come out darker, since the reciprocals assume every window added.
TEST(CompensatePlane, WindowsPastTheBorderMirrorOrAddNothing) {
    const int64_t w = 64, h = 64;
    const std::vector<uint8_t> source(size_t(w * h), 200);
    std::vector<uint8_t> out(size_t(w * h));
    PlaneRig rig(w, h, stUInt8);
    rig.block(0, 0).vx = -8;  // window from column -16: still mirrored
    rig.block(0, 0).vy = -8;
    rig.block(3, 3).vx = 9;  // window from column 57 > 64 - 16: nothing
    rig.run(source.data(), out.data());
    EXPECT_EQ(out[0], 200);
    EXPECT_EQ(out[10 * w + 10], 200);
    EXPECT_EQ(out[63 * w + 63], 0);    // only the last block's window covers the corner
    EXPECT_LT(out[56 * w + 56], 200);  // the last block's core is darker
    EXPECT_EQ(out[30 * w + 30], 200);  // untouched by the last block's window
}

// Mirroring reads column -c for c < 0 and column 2 w - 2 - c past the end,
// without repeating the edge column.
TEST(CompensatePlane, MirroredWindowsDoNotRepeatTheEdgeSample) {
    const int64_t w = 48, h = 48;
    std::vector<uint8_t> source(size_t(w * h));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) source[y * w + x] = uint8_t(x * 5);
    std::vector<uint8_t> out(size_t(w * h));
    PlaneRig rig(w, h, stUInt8);
    rig.setVectors(-8, 0);  // sample x reads column x - 8
    rig.run(source.data(), out.data());
    for (int64_t y = 0; y < h; ++y) {
        ASSERT_EQ(out[y * w + 0], 8 * 5) << y;
        ASSERT_EQ(out[y * w + 3], 5 * 5) << y;
        ASSERT_EQ(out[y * w + 20], 12 * 5) << y;
    }
    rig.setVectors(8, 0);  // sample x reads column x + 8
    rig.run(source.data(), out.data());
    for (int64_t y = 0; y < h; ++y) {
        ASSERT_EQ(out[y * w + 39], 47 * 5) << y;
        ASSERT_EQ(out[y * w + 40], 46 * 5) << y;
        ASSERT_EQ(out[y * w + 47], 39 * 5) << y;
    }
}

// Bands of rows, in any order and of any height, give the bytes of the
// whole-plane run: each sample sums the same windows in the same order.
TEST(CompensatePlane, RowBandsGiveTheBytesOfTheWholePlane) {
    std::mt19937 random(9);
    for (SampleType type : {stUInt8, stUInt16, stFloat}) {
        for (const SizeCase size : kSizes) {
            SCOPED_TRACE(::testing::Message()
                         << "type " << type << " " << size.width << " x " << size.height);
            const int64_t bytes = size.width * size.height * int64_t(bytesPerSampleTable[type]);
            std::vector<uint8_t> source(static_cast<size_t>(bytes));
            for (uint8_t& b : source) b = uint8_t(random());
            if (type == stFloat) {
                float* f = reinterpret_cast<float*>(source.data());
                for (int64_t i = 0; i < size.width * size.height; ++i)
                    f[i] = float(random() % 100000) / 77.0f;
            }
            PlaneRig rig(size.width, size.height, type);
            for (int64_t r = 0; r * 16 < size.height; ++r) {
                for (int64_t c = 0; c * 16 < size.width; ++c) {
                    rig.block(r, c).vx = int32_t(random() % 21) - 10;
                    rig.block(r, c).vy = int32_t(random() % 21) - 10;
                }
            }
            std::vector<uint8_t> whole(size_t(bytes), 0);
            rig.run(source.data(), whole.data());
            for (int64_t band : {1, 7, 16, 23, 64}) {
                std::vector<uint8_t> banded(size_t(bytes), 0xAB);
                for (int64_t first = (size.height - 1) / band * band; first >= 0; first -= band)
                    rig.runRows(source.data(), banded.data(), first, first + band);
                ASSERT_EQ(banded, whole) << "bands of " << band << " rows";
            }
        }
    }
}

}  // namespace
}  // namespace lumora
