#include "engine/image/Image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <vector>

#include "engine/foundation/Hash.h"

namespace lumora {
namespace {

using SampleValue = std::function<double(int plane, int64_t x, int64_t y)>;

double readSample(const Image& image, int plane, int64_t x, int64_t y) {
    const int64_t i = y * image.width + x;
    switch (image.sampleType) {
        case stUInt8:
            return static_cast<const uint8_t*>(image.planes[plane])[i];
        case stUInt16:
            return static_cast<const uint16_t*>(image.planes[plane])[i];
        case stFloat:
            return static_cast<const float*>(image.planes[plane])[i];
    }
    return -1.0;
}

void writeSample(Image& image, int plane, int64_t x, int64_t y, double v) {
    const int64_t i = y * image.width + x;
    switch (image.sampleType) {
        case stUInt8:
            static_cast<uint8_t*>(image.planes[plane])[i] = static_cast<uint8_t>(v);
            return;
        case stUInt16:
            static_cast<uint16_t*>(image.planes[plane])[i] = static_cast<uint16_t>(v);
            return;
        case stFloat:
            static_cast<float*>(image.planes[plane])[i] = static_cast<float>(v);
            return;
    }
}

void fill(Image& image, const SampleValue& valueOf) {
    for (int p = 0; p < 4; ++p) {
        if (image.planes[p] == nullptr) continue;
        for (int64_t y = 0; y < image.height; ++y) {
            for (int64_t x = 0; x < image.width; ++x) writeSample(image, p, x, y, valueOf(p, x, y));
        }
    }
}

void makeImage(Image& image, int64_t width, int64_t height, SampleType type,
               const SampleValue& valueOf, bool fourthPlane = false, bool single = false) {
    ASSERT_TRUE(image.create(width, height, type, single, fourthPlane, false));
    fill(image, valueOf);
}

void expectPixels(const Image& image, const SampleValue& valueOf) {
    for (int p = 0; p < 4; ++p) {
        if (image.planes[p] == nullptr) continue;
        for (int64_t y = 0; y < image.height; ++y) {
            for (int64_t x = 0; x < image.width; ++x) {
                ASSERT_EQ(readSample(image, p, x, y), valueOf(p, x, y))
                    << "plane " << p << " at " << x << "," << y;
            }
        }
    }
}

double gradient(int plane, int64_t x, int64_t y) {
    return 1 + x + 10 * y + 40 * plane;
}

// ---- Life cycle ----

TEST(Image, StartsEmptyWithUnknownHash) {
    Image image;
    EXPECT_EQ(image.allocated, 0);
    EXPECT_EQ(image.headerOnly, 0);
    EXPECT_EQ(image.borrowed, 0);
    EXPECT_EQ(image.singleBuffer, 0);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.sampleType, stUInt8);
    EXPECT_EQ(image.frameStructure, fsFrame);
    EXPECT_EQ(image.contentHash, 1u);
    EXPECT_EQ(image.rangeHash, 1u);
    for (void* plane : image.planes) EXPECT_EQ(plane, nullptr);
}

TEST(Image, CreateLaysOutPlanesBySampleTypeAndLayout) {
    Image image;
    ASSERT_TRUE(image.create(7, 5, stUInt16, false, true, false));
    EXPECT_EQ(image.allocated, 1);
    EXPECT_EQ(image.bytesPerSample, 2);
    EXPECT_NE(image.planes[0], image.planes[1]);
    EXPECT_NE(image.planes[3], nullptr);
    for (void* plane : image.planes) EXPECT_EQ(reinterpret_cast<uintptr_t>(plane) % 32, 0u);

    ASSERT_TRUE(image.create(7, 5, stFloat, true, false, false));
    EXPECT_EQ(image.bytesPerSample, 4);
    EXPECT_EQ(image.planes[0], image.planes[1]);
    EXPECT_EQ(image.planes[0], image.planes[2]);
    EXPECT_EQ(image.planes[3], nullptr);
}

struct ReuseCase {
    const char* name;
    int64_t width;
    int64_t height;
    SampleType type;
    bool single;
    bool fourth;
    uint8_t pageLockedRequest;
    bool reused;
};

// The allocating path resets the Image as release does, which clears
// headerOnly; reuse keeps every field. A set headerOnly therefore tells the
// two apart even when the allocator hands back the same address.
TEST(Image, CreateReusesHeldPlanesWithin90PercentOfTheirSize) {
    const ReuseCase cases[] = {
        {"same size", 1000, 1000, stUInt8, false, false, 0, true},
        {"exactly 90 %", 900, 900, stUInt8, false, false, 0, true},
        {"narrower than 90 %", 899, 1000, stUInt8, false, false, 0, false},
        {"lower than 90 %", 1000, 899, stUInt8, false, false, 0, false},
        {"wider", 1001, 1000, stUInt8, false, false, 0, false},
        {"taller", 1000, 1001, stUInt8, false, false, 0, false},
        {"other type", 1000, 1000, stUInt16, false, false, 0, false},
        {"single buffer", 1000, 1000, stUInt8, true, false, 0, false},
        {"fourth plane", 1000, 1000, stUInt8, false, true, 0, false},
        {"page-locked", 1000, 1000, stUInt8, false, false, 1, false},
    };
    for (const ReuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        ASSERT_TRUE(image.create(1000, 1000, stUInt8, false, false, false));
        void* const held = image.planes[0];
        image.headerOnly = 1;
        image.contentHash = 0x1234;
        image.frameStructure = fsField2;
        image.setPageLockedRequest(c.pageLockedRequest);

        ASSERT_TRUE(image.create(c.width, c.height, c.type, c.single, c.fourth, false));
        EXPECT_EQ(image.headerOnly, c.reused ? 1 : 0);
        if (c.reused) {
            EXPECT_EQ(image.planes[0], held);
        }
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.sampleType, c.type);
        EXPECT_EQ(image.pageLocked, c.pageLockedRequest);
        EXPECT_EQ(image.contentHash, 0x1234u);
        EXPECT_EQ(image.frameStructure, fsField2);
    }
}

struct BadGeometry {
    int64_t width;
    int64_t height;
    SampleType type;
};

const BadGeometry kBadGeometries[] = {
    {-1, 10, stUInt8},
    {10, -1, stUInt8},
    {std::numeric_limits<int64_t>::min(), -1, stUInt8},  // product is positive
    {std::numeric_limits<int64_t>::max(), 2, stUInt8},
    {int64_t{1} << 31, int64_t{1} << 31, stFloat},  // 2^64 bytes
    {int64_t{1} << 30, int64_t{1} << 30, stFloat},  // beyond any address space
    {10, 10, static_cast<SampleType>(3)},
};

TEST(Image, CreateRejectsUnrepresentableGeometryAndLeavesTheImageEmpty) {
    for (const BadGeometry& g : kBadGeometries) {
        SCOPED_TRACE(testing::Message() << g.width << " x " << g.height << " type " << g.type);
        Image image;
        ASSERT_TRUE(image.create(8, 8, stUInt8, false, true, false));
        EXPECT_FALSE(image.create(g.width, g.height, g.type, false, false, true));
        EXPECT_EQ(image.allocated, 0);
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.planes[0], nullptr);
        EXPECT_EQ(image.planes[3], nullptr);

        ASSERT_TRUE(image.create(8, 8, stUInt8, false, false, false));
        EXPECT_THROW(image.create(g.width, g.height, g.type, false, false, false), std::bad_alloc);
        EXPECT_EQ(image.allocated, 0);
        EXPECT_EQ(image.planes[0], nullptr);
    }
}

TEST(Image, CreateAcceptsAnEmptyGeometry) {
    Image image;
    EXPECT_TRUE(image.create(0, 0, stFloat, false, false, false));
    EXPECT_EQ(image.allocated, 1);
    image.computeContentHash();
    image.clear();
    EXPECT_EQ(image.contentHash, 1u);
}

TEST(Image, ReleaseKeepsTypeHashAndFrameStructure) {
    Image image;
    makeImage(image, 4, 4, stUInt16, gradient, true);
    image.contentHash = 99;
    image.frameStructure = fsFieldsStacked;
    image.headerOnly = 1;
    image.release();
    EXPECT_EQ(image.allocated, 0);
    EXPECT_EQ(image.headerOnly, 0);
    EXPECT_EQ(image.width, 0);
    for (void* plane : image.planes) EXPECT_EQ(plane, nullptr);
    EXPECT_EQ(image.sampleType, stUInt16);
    EXPECT_EQ(image.bytesPerSample, 2);
    EXPECT_EQ(image.contentHash, 99u);
    EXPECT_EQ(image.frameStructure, fsFieldsStacked);
}

TEST(Image, DiscardPixelsKeepsTheHeader) {
    Image image;
    makeImage(image, 6, 3, stFloat, gradient, true, true);
    image.discardPixels();
    EXPECT_EQ(image.headerOnly, 1);
    EXPECT_EQ(image.allocated, 0);
    EXPECT_EQ(image.width, 6);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(image.sampleType, stFloat);
    for (void* plane : image.planes) EXPECT_EQ(plane, nullptr);
    float mean = -1.0f;
    image.computePlaneMeans(&mean, &mean, &mean);
    EXPECT_EQ(mean, -1.0f);
}

// ---- Borrowed planes ----

struct ExternalPlanes {
    explicit ExternalPlanes(size_t bytes, uint8_t value)
        : p0(bytes, value), p1(bytes, value), p2(bytes, value) {}
    std::vector<uint8_t> p0, p1, p2;
};

TEST(Image, WrappedPlanesAreNeitherFreedNorReusedForOwnPixels) {
    ExternalPlanes external(100 * 100, 7);
    {
        Image image;
        ASSERT_TRUE(image.wrapPlanes(external.p0.data(), external.p1.data(), external.p2.data(),
                                     nullptr, 100, 100, stUInt8, false));
        EXPECT_EQ(image.borrowed, 1);
        EXPECT_EQ(image.allocated, 1);

        // Same geometry: the reuse rule would hold, but the planes are not the Image's.
        ASSERT_TRUE(image.create(100, 100, stUInt8, false, false, false));
        EXPECT_EQ(image.borrowed, 0);
        EXPECT_NE(image.planes[0], external.p0.data());
        EXPECT_NE(image.planes[1], external.p1.data());
        image.clear();
    }
    for (const auto* plane : {&external.p0, &external.p1, &external.p2}) {
        for (uint8_t v : *plane) ASSERT_EQ(v, 7);
    }
}

TEST(Image, DiscardPixelsOnlyFlagsABorrowedImage) {
    ExternalPlanes external(16, 1);
    Image image;
    ASSERT_TRUE(image.wrapPlanes(external.p0.data(), external.p1.data(), external.p2.data(),
                                 nullptr, 4, 4, stUInt8, false));
    image.discardPixels();
    EXPECT_EQ(image.headerOnly, 1);
    EXPECT_EQ(image.allocated, 1);
    EXPECT_EQ(image.planes[0], external.p0.data());
}

TEST(Image, WrapPlanesViewsTheFieldsOfAStackedFrame) {
    Image frame;
    makeImage(frame, 5, 6, stUInt16, gradient);
    frame.frameStructure = fsFieldsStacked;
    const int64_t halfBytes = 3 * 5 * 2;
    Image field2;
    ASSERT_TRUE(field2.wrapPlanes(static_cast<uint8_t*>(frame.planes[0]) + halfBytes,
                                  static_cast<uint8_t*>(frame.planes[1]) + halfBytes,
                                  static_cast<uint8_t*>(frame.planes[2]) + halfBytes, nullptr, 5, 3,
                                  stUInt16, false));
    EXPECT_EQ(field2.bytesPerSample, 2);
    expectPixels(field2, [](int p, int64_t x, int64_t y) { return gradient(p, x, y + 3); });
}

TEST(Image, WrapPlanesRejectsUnrepresentableGeometry) {
    ExternalPlanes external(16, 1);
    for (const BadGeometry& g : kBadGeometries) {
        Image image;
        EXPECT_FALSE(image.wrapPlanes(external.p0.data(), external.p1.data(), external.p2.data(),
                                      nullptr, g.width, g.height, g.type, false));
        EXPECT_EQ(image.allocated, 0);
        EXPECT_EQ(image.planes[0], nullptr);
    }
}

// ---- Copies ----

TEST(Image, CopyFromMakesAnIndependentDeepCopy) {
    Image src;
    makeImage(src, 9, 4, stFloat, gradient, true);
    src.contentHash = 4242;
    src.frameStructure = fsField1;
    Image dst;
    Image::copyFrom(dst, src);
    EXPECT_EQ(dst.width, 9);
    EXPECT_EQ(dst.sampleType, stFloat);
    EXPECT_EQ(dst.contentHash, 4242u);
    EXPECT_EQ(dst.frameStructure, fsField1);
    EXPECT_NE(dst.planes[0], src.planes[0]);
    expectPixels(dst, gradient);
    fill(src, [](int, int64_t, int64_t) { return 0.0; });
    expectPixels(dst, gradient);
}

TEST(Image, CopyFromASingleBufferImageKeepsTheLayout) {
    Image src;
    makeImage(
        src, 3, 3, stUInt8, [](int, int64_t x, int64_t y) { return x * y + 1; }, false, true);
    Image dst;
    Image::copyFrom(dst, src);
    EXPECT_EQ(dst.singleBuffer, 1);
    EXPECT_EQ(dst.planes[0], dst.planes[2]);
    expectPixels(dst, [](int, int64_t x, int64_t y) { return x * y + 1; });
}

TEST(Image, CopyFromAnEmptySourceEmptiesTheDestination) {
    Image src;
    src.contentHash = 77;
    src.frameStructure = fsField2;
    Image dst;
    makeImage(dst, 4, 4, stUInt8, gradient, true);
    Image::copyFrom(dst, src);
    EXPECT_EQ(dst.allocated, 0);
    for (void* plane : dst.planes) EXPECT_EQ(plane, nullptr);
    EXPECT_EQ(dst.contentHash, 77u);
    EXPECT_EQ(dst.frameStructure, fsField2);
}

TEST(Image, CopyFromAHeaderOnlySourceLeavesAHeaderOnlyDestination) {
    Image src;
    makeImage(src, 4, 4, stUInt8, gradient);
    src.discardPixels();
    Image dst;
    makeImage(dst, 4, 4, stUInt8, gradient);
    Image::copyFrom(dst, src);
    EXPECT_EQ(dst.allocated, 0);
    EXPECT_EQ(dst.headerOnly, 1);
}

TEST(Image, CopyIntoABorrowedImageLeavesTheExternalPlanesAlone) {
    ExternalPlanes external(16, 5);
    Image dst;
    ASSERT_TRUE(dst.wrapPlanes(external.p0.data(), external.p1.data(), external.p2.data(), nullptr,
                               4, 4, stUInt8, false));
    Image src;
    makeImage(src, 4, 4, stUInt8, gradient);
    Image::copyFrom(dst, src);
    EXPECT_EQ(dst.borrowed, 0);
    expectPixels(dst, gradient);
    for (uint8_t v : external.p0) ASSERT_EQ(v, 5);
}

TEST(Image, CopyFromItselfChangesNothing) {
    Image image;
    makeImage(image, 4, 2, stUInt8, gradient);
    Image::copyFrom(image, image);
    expectPixels(image, gradient);
}

// ---- Crop ----

TEST(Image, CropConvertsTheRectangleOfEveryPlane) {
    Image src;
    makeImage(src, 5, 4, stUInt8, gradient, true);
    Image dst;
    dst.contentHash = 555;
    dst.frameStructure = fsField1;
    ASSERT_TRUE(src.cropTo(1, 2, 3, 2, dst, stFloat));
    EXPECT_EQ(dst.width, 3);
    EXPECT_EQ(dst.height, 2);
    EXPECT_EQ(dst.sampleType, stFloat);
    EXPECT_NE(dst.planes[3], nullptr);
    expectPixels(dst, [](int p, int64_t x, int64_t y) { return gradient(p, x + 1, y + 2); });
    EXPECT_EQ(dst.contentHash, 555u);
    EXPECT_EQ(dst.frameStructure, fsField1);

    ASSERT_TRUE(src.cropTo(0, 0, 5, 4, dst, stUInt16));
    expectPixels(dst, [](int p, int64_t x, int64_t y) { return gradient(p, x, y) * 256; });
}

TEST(Image, CropOutsideTheSourceIsRefused) {
    const struct {
        int64_t x, y, w, h;
    } rectangles[] = {
        {-1, 0, 2, 2},
        {0, -1, 2, 2},
        {4, 0, 2, 1},
        {0, 3, 1, 2},
        {0, 0, -1, 1},
        {0, 0, 1, -1},
        {std::numeric_limits<int64_t>::max(), 0, 1, 1},
        {1, 0, std::numeric_limits<int64_t>::max(), 1},
    };
    Image src;
    makeImage(src, 5, 4, stUInt8, gradient);
    Image dst;
    makeImage(dst, 2, 2, stUInt8, [](int, int64_t, int64_t) { return 9; });
    for (const auto& r : rectangles) {
        EXPECT_FALSE(src.cropTo(r.x, r.y, r.w, r.h, dst, stUInt8))
            << r.x << "," << r.y << " " << r.w << "x" << r.h;
        EXPECT_EQ(dst.width, 2);
        expectPixels(dst, [](int, int64_t, int64_t) { return 9; });
    }
    Image empty;
    EXPECT_FALSE(empty.cropTo(0, 0, 0, 0, dst, stUInt8));
    EXPECT_EQ(dst.width, 2);
}

TEST(Image, CropIntoItselfReadsBeforeItWrites) {
    auto small = [](int p, int64_t x, int64_t y) { return double(x + 3 * y + p); };
    Image image;
    makeImage(image, 20, 20, stUInt8, small);
    image.contentHash = 31;
    // 19 x 19 keeps the buffers under the reuse rule, so the rows would overlap.
    ASSERT_TRUE(image.cropTo(1, 1, 19, 19, image, stUInt8));
    EXPECT_EQ(image.width, 19);
    EXPECT_EQ(image.contentHash, 31u);
    expectPixels(image, [&](int p, int64_t x, int64_t y) { return small(p, x + 1, y + 1); });
}

// ---- Box-average scaling ----

TEST(Image, DownscaleAveragesColumnBlocksAndRepeatsWhenScalingUp) {
    Image src;
    const double row[3] = {10, 20, 31};
    makeImage(src, 3, 1, stUInt8, [&](int, int64_t x, int64_t) { return row[x]; });
    Image dst;
    src.downscaleTo(dst, 2, 1);
    // Columns {0} and {1, 2}; integer means truncate.
    expectPixels(dst, [](int, int64_t x, int64_t) { return x == 0 ? 10 : 25; });

    src.downscaleTo(dst, 6, 1);
    expectPixels(dst, [&](int, int64_t x, int64_t) { return row[x / 2]; });
}

TEST(Image, DownscaleAveragesBlocksOfEveryPlaneAndType) {
    for (SampleType type : {stUInt8, stUInt16, stFloat}) {
        SCOPED_TRACE(type);
        Image src;
        makeImage(src, 4, 4, type, gradient, true);
        Image dst;
        src.downscaleTo(dst, 2, 2);
        EXPECT_EQ(dst.sampleType, type);
        EXPECT_NE(dst.planes[3], nullptr);
        // Mean of a 2 x 2 block of the gradient: its centre (+0.5, +5); integers truncate.
        expectPixels(dst, [&](int p, int64_t x, int64_t y) {
            const double mean = gradient(p, 2 * x, 2 * y) + 5.5;
            return type == stFloat ? mean : static_cast<double>(static_cast<int64_t>(mean));
        });
    }
}

TEST(Image, DownscaleOfASingleBufferImageScalesItsOneBuffer) {
    Image src;
    makeImage(
        src, 4, 2, stFloat, [](int, int64_t x, int64_t) { return x; }, false, true);
    Image dst;
    src.downscaleTo(dst, 2, 1);
    EXPECT_EQ(dst.singleBuffer, 1);
    EXPECT_EQ(dst.planes[1], dst.planes[0]);
    expectPixels(dst, [](int, int64_t x, int64_t) { return 2 * x + 0.5; });
}

TEST(Image, DownscaleIntoItselfAndFromNothing) {
    Image image;
    makeImage(image, 8, 8, stUInt8, [](int, int64_t x, int64_t y) { return x + y; });
    image.downscaleTo(image, 4, 4);
    expectPixels(image, [](int, int64_t x, int64_t y) { return 2 * x + 2 * y + 1; });

    Image empty;
    empty.downscaleTo(image, 2, 2);
    EXPECT_EQ(image.width, 4);

    Image zeroWide;
    ASSERT_TRUE(zeroWide.create(0, 5, stUInt8, false, false, false));
    zeroWide.downscaleTo(image, 2, 2);
    EXPECT_EQ(image.width, 4);
}

TEST(Image, DownscaleToAnEmptyOrNegativeSize) {
    Image src;
    makeImage(src, 4, 4, stUInt8, gradient);
    Image dst;
    src.downscaleTo(dst, 0, 3);
    EXPECT_EQ(dst.allocated, 1);
    EXPECT_EQ(dst.width, 0);
    EXPECT_THROW(src.downscaleTo(dst, -2, 3), std::bad_alloc);
    EXPECT_EQ(dst.allocated, 0);
}

// ---- Reading pixels ----

TEST(Image, ToFloatPlanesConvertsWholePlanes) {
    Image image;
    makeImage(image, 3, 2, stUInt16,
              [](int p, int64_t x, int64_t y) { return 65535 * (x + y + p) / 6; });
    std::vector<float> out[3] = {std::vector<float>(6), std::vector<float>(6),
                                 std::vector<float>(6)};
    image.toFloatPlanes(out[0].data(), out[1].data(), out[2].data());
    for (int p = 0; p < 3; ++p) {
        for (int64_t i = 0; i < 6; ++i) {
            EXPECT_EQ(out[p][i], static_cast<float>(readSample(image, p, i % 3, i / 3)) *
                                     kUInt16ToWorkingScale);
        }
    }
}

TEST(Image, SamplePixelScalesToTheWorkingRange) {
    const struct {
        SampleType type;
        double stored;
        float expected;
    } cases[] = {
        {stUInt8, 200, 200.0f},
        {stUInt16, 65535, 255.0f},
        {stUInt16, 257, 257.0f * kUInt16ToWorkingScale},
        {stFloat, 12.75, 12.75f},
    };
    for (const auto& c : cases) {
        for (bool fourth : {false, true}) {
            Image image;
            makeImage(
                image, 3, 3, c.type,
                [&](int, int64_t x, int64_t y) { return x == 2 && y == 1 ? c.stored : 0.0; },
                fourth);
            float v[4] = {};
            image.samplePixel(2, 1, &v[0], &v[1], &v[2], &v[3]);
            EXPECT_EQ(v[0], c.expected);
            EXPECT_EQ(v[2], c.expected);
            EXPECT_EQ(v[3], fourth ? c.expected : 255.0f);
        }
    }
}

TEST(Image, PlaneMeansAreOnTheWorkingScale) {
    Image image;
    makeImage(image, 4, 1, stUInt16,
              [](int p, int64_t x, int64_t) { return p == 0 ? 65535.0 : 1000.0 * x; });
    float m[3] = {};
    image.computePlaneMeans(&m[0], &m[1], &m[2]);
    EXPECT_FLOAT_EQ(m[0], 255.0f);
    EXPECT_FLOAT_EQ(m[1], 1500.0f * kUInt16ToWorkingScale);

    makeImage(image, 3, 1, stFloat, [](int p, int64_t x, int64_t) { return x + p; });
    image.computePlaneMeans(&m[0], &m[1], &m[2]);
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[2], 3.0f);
}

TEST(Image, ValueRangeIsInSampleUnitsAndBoundedByTheTypeRange) {
    const struct {
        SampleType type;
        double low;
        double high;
        float expectedMin;
        float expectedMax;
    } cases[] = {
        {stUInt8, 10, 200, 10, 200},
        {stUInt16, 300, 60000, 300, 60000},  // raw 16-bit units
        {stFloat, 300, 400, 255, 400},       // a float minimum starts at 255
        {stFloat, -5, -1, -5, 0},            // and a maximum at 0
    };
    for (const auto& c : cases) {
        Image image;
        makeImage(image, 4, 4, c.type,
                  [&](int p, int64_t x, int64_t) { return p == 1 && x == 0 ? c.low : c.high; });
        image.computeContentHash();
        float min = 0, max = 0;
        image.getValueRange(&min, &max);
        EXPECT_EQ(min, c.expectedMin) << c.type;
        EXPECT_EQ(max, c.expectedMax) << c.type;
    }
}

TEST(Image, ValueRangeIsCachedOnlyUnderAKnownContentHash) {
    Image image;
    makeImage(image, 4, 4, stUInt8, [](int, int64_t, int64_t) { return 50; });
    float min = 0, max = 0;
    // Hash still unknown: the range must come from the pixels.
    image.getValueRange(&min, &max);
    EXPECT_EQ(min, 50);
    EXPECT_EQ(max, 50);
    writeSample(image, 0, 0, 0, 7);
    image.getValueRange(&min, &max);
    EXPECT_EQ(min, 7);

    image.computeContentHash();
    image.getValueRange(&min, &max);
    writeSample(image, 0, 1, 0, 3);
    image.getValueRange(&min, &max);
    EXPECT_EQ(min, 7);  // cached: the hash was not recomputed
    image.computeContentHash();
    image.getValueRange(&min, &max);
    EXPECT_EQ(min, 3);

    image.release();
    image.getValueRange(&min, &max);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(image.rangeHash, 0u);
}

TEST(Image, DetectClippingFlagsPlanesWithMoreThanHalfTheSamplesInOneBin) {
    using Fill = double (*)(int64_t x, int64_t y);
    const struct {
        const char* name;
        SampleType type;
        Fill value;
        uint8_t clipped;
    } cases[] = {
        {"constant float", stFloat, [](int64_t, int64_t) { return 17.5; }, 1},
        {"half 0, half 255", stUInt8, [](int64_t x, int64_t) { return x < 4 ? 0.0 : 255.0; }, 0},
        {"float half 0, half 255", stFloat, [](int64_t x, int64_t) { return x < 4 ? 0.0 : 255.0; },
         0},
        {"one more at 255", stUInt8,
         [](int64_t x, int64_t y) { return x < 4 && y > 0 ? 0.0 : 255.0; }, 1},
        {"16-bit bin of 64 values", stUInt16,
         [](int64_t x, int64_t y) { return x < 5 ? double((x + 8 * y) % 64) : 9000.0 + 100 * x; },
         1},
        {"float ramp", stFloat, [](int64_t x, int64_t y) { return double(x + 8 * y); }, 0},
    };
    for (const auto& c : cases) {
        Image image;
        makeImage(image, 8, 8, c.type, [&](int p, int64_t x, int64_t y) {
            // Plane 1 holds distinct bins in every type.
            return p == 1 ? double(x + 8 * y) * (c.type == stUInt16 ? 1000 : 1) : c.value(x, y);
        });
        uint8_t flags[3] = {9, 9, 9};
        image.detectClipping(&flags[0], &flags[1], &flags[2]);
        EXPECT_EQ(flags[0], c.clipped) << c.name;
        EXPECT_EQ(flags[1], 0) << c.name;
        EXPECT_EQ(flags[2], c.clipped) << c.name;
    }
}

// ---- Content hash ----

TEST(Image, ContentHashOfSmallPlanesCoversEveryByteOfPlanes0To2) {
    Image image;
    makeImage(image, 16, 8, stUInt16, gradient, true);
    image.computeContentHash();
    const uint64_t bytes = 16 * 8 * 2;
    const uint32_t expected = 1u + hashBytes(image.planes[0], bytes) +
                              hashBytes(image.planes[1], bytes) + hashBytes(image.planes[2], bytes);
    EXPECT_EQ(image.contentHash, expected);

    writeSample(image, 3, 5, 5, 0);  // the fourth plane is not hashed
    image.computeContentHash();
    EXPECT_EQ(image.contentHash, expected);
    writeSample(image, 2, 15, 7, 0);
    image.computeContentHash();
    EXPECT_NE(image.contentHash, expected);

    Image single;
    makeImage(single, 16, 8, stUInt8, gradient, false, true);
    single.computeContentHash();
    EXPECT_EQ(single.contentHash, 1u + 3u * hashBytes(single.planes[0], 16 * 8));
}

TEST(Image, ContentHashOfLargePlanesSamplesRunsFromTheStart) {
    Image image;
    makeImage(image, 512, 512, stUInt8,
              [](int p, int64_t x, int64_t y) { return (x * 7 + y * 3 + p) % 251; });
    image.computeContentHash();
    const uint32_t original = image.contentHash;
    image.computeContentHash();
    EXPECT_EQ(image.contentHash, original);
    // The runs start at offset 0 in plane 0 and at 64 in plane 1.
    for (int plane : {0, 1}) {
        writeSample(image, plane, plane * 64, 0, 255);
        image.computeContentHash();
        EXPECT_NE(image.contentHash, original) << plane;
        fill(image, [](int p, int64_t x, int64_t y) { return (x * 7 + y * 3 + p) % 251; });
        image.computeContentHash();
        EXPECT_EQ(image.contentHash, original);
    }
}

// Exactly sized external planes: any read past a plane's end shows under the
// address sanitizer.
TEST(Image, ContentHashSamplingStaysInsideThePlanes) {
    for (size_t bytes : {size_t{32768}, size_t{32769}, size_t{40000}, size_t{1000003}}) {
        ExternalPlanes external(bytes, 3);
        Image image;
        ASSERT_TRUE(image.wrapPlanes(external.p0.data(), external.p1.data(), external.p2.data(),
                                     nullptr, static_cast<int64_t>(bytes), 1, stUInt8, false));
        image.computeContentHash();
        EXPECT_NE(image.contentHash, 1u) << bytes;
    }
}

TEST(Image, ContentHashIsUnchangedWithoutPixelsAndUnknownAfterClear) {
    Image image;
    image.contentHash = 4711;
    image.computeContentHash();
    EXPECT_EQ(image.contentHash, 4711u);

    makeImage(image, 4, 4, stFloat, gradient, true);
    image.computeContentHash();
    EXPECT_NE(image.contentHash, 1u);
    image.clear();
    EXPECT_EQ(image.contentHash, 1u);
    expectPixels(image, [](int, int64_t, int64_t) { return 0.0; });
}

}  // namespace
}  // namespace lumora
