#include "engine/temporal/MotionPrimitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace lumora {
namespace {

// A plane of the geometry with its own 16-byte aligned buffer, filled with a
// recognisable pattern (margins included) so that unwritten bytes show.
class OwnedPlane {
public:
    OwnedPlane(int64_t width, int64_t height, int64_t margin, int64_t elementSize) {
        plane.init(width, height, margin, elementSize);
        storage_.assign(static_cast<size_t>(plane.allocationSize + 16), 0xEE);
        const auto address = reinterpret_cast<uintptr_t>(storage_.data());
        plane.attach(storage_.data() + ((16 - address % 16) % 16));
    }

    PlaneDescriptor plane;

private:
    std::vector<uint8_t> storage_;
};

int64_t mirrored(int64_t i, int64_t n) {
    if (i < 0) return -i;
    return i >= n ? 2 * n - 2 - i : i;
}

struct Geometry {
    int64_t width, height, margin, elementSize;
};

TEST(PlaneDescriptor, GeometryKeepsRowsAlignedAndMarginsApart) {
    const Geometry cases[] = {{720, 576, 8, 1}, {45, 37, 8, 1}, {17, 16, 8, 2},
                              {33, 20, 8, 4},   {16, 16, 0, 1}, {100, 50, 3, 2}};
    for (const Geometry& g : cases) {
        SCOPED_TRACE(::testing::Message() << g.width << "x" << g.height << " margin " << g.margin
                                          << " size " << g.elementSize);
        OwnedPlane owned(g.width, g.height, g.margin, g.elementSize);
        const PlaneDescriptor& p = owned.plane;
        EXPECT_EQ(p.rowBytes, g.width * g.elementSize);
        EXPECT_EQ(p.stride % 16, 0);
        EXPECT_GE(p.stride, g.elementSize * (g.width + 2 * g.margin));
        EXPECT_LT(p.stride, g.elementSize * (g.width + 2 * g.margin) + 16);
        EXPECT_EQ(p.allocationSize, p.stride * (g.height + 2 * g.margin) + 16);

        const int64_t originOffset = p.origin - static_cast<uint8_t*>(p.buffer);
        EXPECT_EQ(originOffset % 16, 0);
        // The left margin of row -margin starts inside the buffer ...
        EXPECT_GE(p.at(-g.margin, -g.margin), static_cast<uint8_t*>(p.buffer));
        // ... and the right margin of the last row ends inside it.
        EXPECT_LE(p.at(g.width + g.margin, g.height + g.margin - 1),
                  static_cast<uint8_t*>(p.buffer) + p.allocationSize);
        // A row's right margin ends before the next row's left margin begins.
        EXPECT_LE(p.at(g.width + g.margin, 0), p.at(-g.margin, 1));
    }
}

TEST(PlaneDescriptor, EngineLevelLayoutPutsOriginAfterEightRowsAndSixteenBytes) {
    OwnedPlane owned(720, 576, 8, 1);
    EXPECT_EQ(owned.plane.stride, 736);
    EXPECT_EQ(owned.plane.origin - static_cast<uint8_t*>(owned.plane.buffer), 8 * 736 + 16);
}

TEST(PlaneDescriptor, InitLeavesUnattachedAndClearZeroesEverything) {
    PlaneDescriptor p;
    p.init(40, 30, 8, 2);
    EXPECT_EQ(p.buffer, nullptr);
    EXPECT_EQ(p.origin, nullptr);
    p.clear();
    EXPECT_EQ(p.buffer, nullptr);
    EXPECT_EQ(p.origin, nullptr);
    const int64_t fields[] = {p.allocationSize, p.width,       p.height,  p.margin,
                              p.stride,         p.elementSize, p.rowBytes};
    for (const int64_t field : fields) EXPECT_EQ(field, 0);
}

template <class T>
void fillInterior(const PlaneDescriptor& p, std::mt19937& random) {
    for (int64_t y = 0; y < p.height; ++y) {
        T* row = reinterpret_cast<T*>(p.row(y));
        for (int64_t x = 0; x < p.width; ++x) row[x] = static_cast<T>(random());
    }
}

template <class T>
void expectMirrored(const PlaneDescriptor& p, int64_t n) {
    for (int64_t y = -n; y < p.height + n; ++y) {
        for (int64_t x = -n; x < p.width + n; ++x) {
            const T* at = reinterpret_cast<const T*>(p.at(x, y));
            const T* source =
                reinterpret_cast<const T*>(p.at(mirrored(x, p.width), mirrored(y, p.height)));
            ASSERT_EQ(*at, *source) << "sample " << x << ", " << y;
        }
    }
}

TEST(PlaneDescriptor, MirrorMarginsReflectsWithoutRepeatingTheEdge) {
    std::mt19937 random(7);
    for (const Geometry& g : {Geometry{21, 17, 8, 1}, Geometry{21, 17, 8, 2},
                              Geometry{21, 17, 8, 4}, Geometry{30, 12, 5, 1}}) {
        SCOPED_TRACE(::testing::Message() << "element size " << g.elementSize);
        OwnedPlane owned(g.width, g.height, g.margin, g.elementSize);
        const PlaneDescriptor& p = owned.plane;
        if (g.elementSize == 1) fillInterior<uint8_t>(p, random);
        if (g.elementSize == 2) fillInterior<uint16_t>(p, random);
        if (g.elementSize == 4) fillInterior<uint32_t>(p, random);
        p.mirrorMargins(g.margin);
        if (g.elementSize == 1) expectMirrored<uint8_t>(p, g.margin);
        if (g.elementSize == 2) expectMirrored<uint16_t>(p, g.margin);
        if (g.elementSize == 4) expectMirrored<uint32_t>(p, g.margin);
    }
}

TEST(PlaneDescriptor, MirroredCornerOfSixteenSquareIsSampleEightEight) {
    OwnedPlane owned(16, 16, 8, 1);
    std::mt19937 random(3);
    fillInterior<uint8_t>(owned.plane, random);
    owned.plane.mirrorMargins(8);
    EXPECT_EQ(*owned.plane.at(-8, -8), *owned.plane.at(8, 8));
    EXPECT_EQ(*owned.plane.at(23, 23), *owned.plane.at(7, 7));
}

// ---- Motion luma rows ----

TEST(MotionLumaRow, SingleBufferAndLimitExamples) {
    const uint8_t bytes[3] = {0, 77, 255};
    uint8_t out[3];
    motionLumaRow(bytes, bytes, bytes, out, 3);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(bytes, bytes + 3));

    const uint16_t words[3] = {1000, 65535, 255};
    motionLumaRow(words, words, words, out, 3);
    EXPECT_EQ(out[0], (4 * 1000) >> 10);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[2], 0);

    const float samples[6] = {255.4f, -3.0f,  127.5f,
                              126.5f, 300.0f, std::numeric_limits<float>::quiet_NaN()};
    uint8_t floatOut[6];
    motionLumaRow(samples, samples, samples, floatOut, 6);
    EXPECT_EQ(std::vector<int>(floatOut, floatOut + 6),
              (std::vector<int>{255, 0, 128, 126, 255, 0}));
}

TEST(MotionLumaRow, WeightsTheMiddlePlaneTwice) {
    const uint8_t p0[1] = {10}, p1[1] = {101}, p2[1] = {203};
    uint8_t out[1];
    motionLumaRow(p0, p1, p2, out, 1);
    EXPECT_EQ(out[0], (10 + 202 + 203) >> 2);
    const uint16_t w0[1] = {10000}, w1[1] = {40000}, w2[1] = {65535};
    motionLumaRow(w0, w1, w2, out, 1);
    EXPECT_EQ(out[0], (10000 + 80000 + 65535) >> 10);
    const float f0[1] = {1.0f}, f1[1] = {2.0f}, f2[1] = {4.0f};
    motionLumaRow(f0, f1, f2, out, 1);
    EXPECT_EQ(out[0], 2);  // 9 / 4 = 2.25
}

template <class T>
std::vector<T> randomSamples(size_t n, std::mt19937& random) {
    std::vector<T> samples(n);
    if constexpr (std::is_floating_point_v<T>) {
        // Includes out-of-range values and exact halves, where rounding matters.
        std::uniform_int_distribution<int> quarters(-40, 1100);
        for (T& s : samples) s = static_cast<T>(quarters(random)) * 0.25f;
    } else {
        std::uniform_int_distribution<uint32_t> any(0, std::numeric_limits<T>::max());
        for (T& s : samples) s = static_cast<T>(any(random));
    }
    return samples;
}

template <class T>
void expectVectorMatchesReference() {
    std::mt19937 random(11);
    const std::vector<T> p0 = randomSamples<T>(80, random), p1 = randomSamples<T>(80, random),
                         p2 = randomSamples<T>(80, random);
    for (int64_t offset = 0; offset < 4; ++offset) {
        for (int64_t n = 0; n <= 70; ++n) {
            std::vector<uint8_t> vector(80, 0xAB), reference(80, 0xAB);
            motionLumaRow(p0.data() + offset, p1.data() + offset, p2.data() + offset,
                          vector.data() + offset, n);
            scalar::motionLumaRow(p0.data() + offset, p1.data() + offset, p2.data() + offset,
                                  reference.data() + offset, n);
            ASSERT_EQ(vector, reference) << "offset " << offset << " length " << n;
        }
    }
}

TEST(MotionLumaRow, VectorBodiesMatchScalarReferenceAtEveryLengthAndOffset) {
    expectVectorMatchesReference<uint8_t>();
    expectVectorMatchesReference<uint16_t>();
    expectVectorMatchesReference<float>();
}

TEST(HalveMotionRows, TruncatesTheTwoByTwoMean) {
    const uint8_t upper[6] = {1, 2, 255, 255, 0, 9};
    const uint8_t lower[6] = {3, 3, 255, 254, 0, 0};
    uint8_t out[3];
    halveMotionRows(upper, lower, out, 3);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{2, 254, 2}));
}

}  // namespace
}  // namespace lumora
