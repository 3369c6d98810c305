// The GPU buffer operations on the portable CPU runtime, through the OpenCL
// kernel sets, each against a scalar reference on the host.

#include "gpu/GpuBufferOperations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "GpuSlotStandIn.h"
#include "GpuTestSupport.h"
#include "engine/PoclSlotFixture.h"
#include "engine/image/DitherTable.h"
#include "engine/image/ImageConversions.h"
#include "gpu/GPUError.h"
#include "gpu/GpuApiPair.h"
#include "gpu/KernelSetLimits.h"
#include "gpu/KernelSetTable.h"
#include "gpu/MotionLaunches.h"
#include "gpu/opencl/GPUOpenCLApi.h"
#include "gpu/opencl/OpenClFilterKernels.h"
#include "gpu/opencl/OpenClMotionKernels.h"
#include "kernels/KernelReferences.h"
#include "opencl/OpenClTestSupport.h"

namespace lumora {
namespace {

std::vector<float> ramp(size_t n, float start, float step) {
    std::vector<float> values(n);
    for (size_t i = 0; i < n; ++i) values[i] = start + step * float(int(i * 7 % 23) - 11);
    return values;
}

// The OpenCL interface with the rectangular copies switched off on demand,
// so that the host repacking paths run too.
class RectChoiceApi : public GPUOCLApi {
public:
    bool rectCopies = true;
    bool getHtoDRectSupported() override { return rectCopies && GPUOCLApi::getHtoDRectSupported(); }
    bool getDtoHRectSupported() override { return rectCopies && GPUOCLApi::getDtoHRectSupported(); }
};

class GpuBufferOperationsTest : public test::PoclSlotFixture<RectChoiceApi> {
protected:
    uint64_t allocate(uint64_t bytes) {
        buffers_.push_back(api_->mallocGPU(bytes));
        return buffers_.back();
    }
    // A buffer of floats holding the values.
    uint64_t floats(const std::vector<float>& values) {
        const uint64_t buffer = allocate(values.size() * sizeof(float));
        api_->memcpyHtoD(values.data(), buffer, uint32_t(values.size() * sizeof(float)), 0);
        return buffer;
    }
    template <typename T = float>
    std::vector<T> read(uint64_t buffer, size_t count) {
        api_->ensureSynchronized();
        std::vector<T> values(count);
        api_->memcpyDtoH(buffer, values.data(), uint32_t(count * sizeof(T)), 0);
        return values;
    }
    DeviceKernelLimits& limits() { return slot_->limits(); }
};

TEST_F(GpuBufferOperationsTest, ClearZeroesExactlyTheRequestedBytes) {
    struct Case {
        int32_t offset;
        uint64_t count;
    };
    const size_t size = 256;
    const uint64_t buffer = allocate(size);
    const std::vector<uint8_t> pattern(size, 0xAB);
    for (const uint8_t units16 : {uint8_t(1), uint8_t(0)}) {
        limits().clearIn16ByteUnits = units16;
        for (const Case& c : {Case{0, 10}, Case{40, 10}, Case{3, 1}, Case{5, 37}, Case{1, 100},
                              Case{16, 32}, Case{2, 2}, Case{60, 0}, Case{0, 256}, Case{33, 200}}) {
            SCOPED_TRACE(testing::Message()
                         << int(units16) << ": " << c.offset << " + " << c.count);
            api_->memcpyHtoD(pattern.data(), buffer, size, 0);
            clearDeviceBuffer(buffer, c.offset, c.count);
            const std::vector<uint8_t> bytes = read<uint8_t>(buffer, size);
            for (size_t i = 0; i < size; ++i) {
                const bool inside = i >= size_t(c.offset) && i < c.offset + c.count;
                ASSERT_EQ(bytes[i], inside ? 0 : 0xAB) << "byte " << i;
            }
        }
    }
    EXPECT_THROW(clearDeviceBuffer(buffer, -4, 8), GPUError);
}

TEST_F(GpuBufferOperationsTest, ElementWiseOperationsMatchTheirFormulasOnSubViews) {
    const uint64_t n = 37;
    const GpuBufferView a{floats(ramp(64, 3.25f, 0.5f)), 5};
    const GpuBufferView b{floats(ramp(64, -1.0f, 0.25f)), 3};
    const GpuBufferView c{floats(ramp(64, 0.5625f, 0.125f)), 7};
    const std::vector<float> ha = ramp(64, 3.25f, 0.5f), hb = ramp(64, -1.0f, 0.25f),
                             hc = ramp(64, 0.5625f, 0.125f);
    struct Case {
        const char* name;
        std::function<void(const GpuBufferView&)> run;
        std::function<float(float, float, float)> reference;
    };
    const std::vector<Case> cases = {
        {"absoluteValue", [&](auto& d) { b.absoluteValue(d, n); },
         [](float, float y, float) { return std::fabs(y); }},
        {"add", [&](auto& d) { a.add(b, d, n); }, [](float x, float y, float) { return x + y; }},
        {"addScaled", [&](auto& d) { a.addScaled(b, d, 1.5f, n); },
         [](float x, float y, float) { return x + 1.5f * y; }},
        {"divideRegularized", [&](auto& d) { a.divideRegularized(c, d, 0.25f, n); },
         [](float x, float, float z) { return x / (z + 0.25f); }},
        {"fill", [&](auto& d) { d.fill(2.5f, n); }, [](float, float, float) { return 2.5f; }},
        {"reciprocalSqrtAbs", [&](auto& d) { a.reciprocalSqrtAbs(d, n); },
         [](float x, float, float) { return 1.0f / std::sqrt(std::fabs(x)); }},
        {"scaleAndOffset", [&](auto& d) { a.scaleAndOffset(d, 2.0f, -1.0f, n); },
         [](float x, float, float) { return 2.0f * x - 1.0f; }},
        {"multiplyAdd", [&](auto& d) { a.multiplyAdd(b, c, d, n); },
         [](float x, float y, float z) { return x * y + z; }},
        {"scale", [&](auto& d) { a.scale(d, 0.5f, n); },
         [](float x, float, float) { return 0.5f * x; }},
        {"multiply", [&](auto& d) { a.multiply(b, d, n); },
         [](float x, float y, float) { return x * y; }},
        {"scaledSqrtAbs", [&](auto& d) { b.scaledSqrtAbs(d, 3.0f, n); },
         [](float, float y, float) { return 3.0f * std::sqrt(std::fabs(y)); }},
        {"sqrtAbs", [&](auto& d) { b.sqrtAbs(d, n); },
         [](float, float y, float) { return std::sqrt(std::fabs(y)); }},
        {"reciprocal", [&](auto& d) { a.reciprocal(d, n); },
         [](float x, float, float) { return 1.0f / x; }},
        {"scaleOffsetClamp", [&](auto& d) { a.scaleOffsetClamp(d, 2.0f, 1.0f, 0.0f, 9.0f, n); },
         [](float x, float, float) { return std::min(9.0f, std::max(0.0f, 2.0f * x + 1.0f)); }},
        {"square", [&](auto& d) { b.square(d, n); }, [](float, float y, float) { return y * y; }},
        {"subtract", [&](auto& d) { a.subtract(b, d, n); },
         [](float x, float y, float) { return x - y; }},
        {"shrinkAboveThreshold", [&](auto& d) { a.shrinkAboveThreshold(b, d, 4.0f, int32_t(n)); },
         [](float x, float y, float) { return x / std::max(1.0f, std::fabs(y) * 0.25f); }},
    };
    const std::vector<float> sentinel(64, 99.0f);
    const GpuBufferView dst{floats(sentinel), 11};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        api_->memcpyHtoD(sentinel.data(), dst.buffer, 64 * sizeof(float), 0);
        k.run(dst);
        const std::vector<float> out = read(dst.buffer, 64);
        for (size_t i = 0; i < 64; ++i) {
            if (i < 11 || i >= 11 + n) {
                ASSERT_EQ(out[i], 99.0f) << "outside the view at " << i;
                continue;
            }
            const size_t e = i - 11;
            const float expected = k.reference(ha[5 + e], hb[3 + e], hc[7 + e]);
            ASSERT_NEAR(out[i], expected, 1e-5f * std::max(1.0f, std::fabs(expected))) << i;
        }
    }
}

TEST_F(GpuBufferOperationsTest, FourWideFormsWriteOnlyTheirViews) {
    limits().vectorOps = 1;
    const std::vector<float> x = ramp(64, 1.0f, 1.0f), y = ramp(64, 2.0f, 0.5f);
    const GpuBufferView a{floats(x), 4}, b{floats(y), 8};
    const std::vector<float> sentinel(64, 99.0f);
    for (const int32_t offset : {12, 13}) {  // whole groups of four, then not
        SCOPED_TRACE(offset);
        const GpuBufferView dst{floats(sentinel), offset};
        a.add(b, dst, 32);
        const std::vector<float> out = read(dst.buffer, 64);
        for (size_t i = 0; i < 64; ++i) {
            const bool inside = i >= size_t(offset) && i < size_t(offset) + 32;
            ASSERT_EQ(out[i], inside ? x[4 + i - offset] + y[8 + i - offset] : 99.0f) << i;
        }
    }
}

TEST_F(GpuBufferOperationsTest, ColourModelsRoundTripAndCopiesAreExact) {
    const uint64_t n = 50;
    const std::vector<float> r = ramp(n, 120.0f, 5.0f), g = ramp(n, 60.0f, 3.0f),
                             b = ramp(n, 200.0f, 2.0f);
    const GpuBufferView sr{floats(r), 0}, sg{floats(g), 0}, sb{floats(b), 0};
    const std::vector<float> zeros(n + 8, 0.0f);
    const GpuBufferView t0{floats(zeros), 8}, t1{floats(zeros), 4}, t2{floats(zeros), 0};
    const GpuBufferView o0{floats(zeros), 0}, o1{floats(zeros), 0}, o2{floats(zeros), 0};
    using Forward =
        void (GpuBufferView::*)(const GpuBufferView&, const GpuBufferView&, const GpuBufferView&,
                                const GpuBufferView&, const GpuBufferView&, uint64_t) const;
    struct Pair {
        Forward to, back;
    };
    for (const Pair& p : {Pair{&GpuBufferView::copyThreePlanes, &GpuBufferView::copyThreePlanes},
                          Pair{&GpuBufferView::rgbToLumaColourDifference,
                               &GpuBufferView::lumaColourDifferenceToRgb},
                          Pair{&GpuBufferView::rgbToAverageColourDifference,
                               &GpuBufferView::averageColourDifferenceToRgb}}) {
        (sr.*p.to)(sg, sb, t0, t1, t2, n);
        (t0.*p.back)(t1, t2, o0, o1, o2, n);
        const std::vector<float> back[3] = {read(o0.buffer, n), read(o1.buffer, n),
                                            read(o2.buffer, n)};
        // The models' coefficients carry four digits: the trip back is near, not exact.
        for (size_t i = 0; i < n; ++i) {
            ASSERT_NEAR(back[0][i], r[i], 0.02f);
            ASSERT_NEAR(back[1][i], g[i], 0.02f);
            ASSERT_NEAR(back[2][i], b[i], 0.02f);
        }
    }
    // The copy lands at the views' offsets.
    sr.copyThreePlanes(sg, sb, t0, t1, t2, n);
    const std::vector<float> copied = read(t0.buffer, n + 8);
    EXPECT_EQ(copied[7], 0.0f);
    EXPECT_EQ(copied[8], r[0]);
    EXPECT_EQ(copied[8 + n - 1], r[n - 1]);
}

// A host plane of width x height samples of the type, rows pitch bytes apart.
std::vector<uint8_t> hostPlane(SampleType type, int width, int height, size_t pitch) {
    std::vector<uint8_t> bytes(pitch * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = (x * 37 + y * 11) % 251;
            uint8_t* at = &bytes[y * pitch];
            if (type == stUInt8) at[x] = uint8_t(v);
            if (type == stUInt16) reinterpret_cast<uint16_t*>(at)[x] = uint16_t(v * 257 + x);
            if (type == stFloat) reinterpret_cast<float*>(at)[x] = float(v) + 0.25f;
        }
    return bytes;
}

TEST_F(GpuBufferOperationsTest, UploadsAndDownloadsHonourPitchesOffsetsAndWindows) {
    const int width = 13, height = 7;
    const size_t pixels = size_t(width) * height;
    for (const SampleType type : {stUInt8, stUInt16, stFloat}) {
        for (const bool rect : {true, false}) {
            SCOPED_TRACE(testing::Message() << "type " << type << (rect ? " rect" : " host"));
            api_->rectCopies = rect;
            const size_t bps = size_t(bytesPerSampleTable[type]);
            const size_t pitch = width * bps + 8;
            const std::vector<uint8_t> src = hostPlane(type, width, height, pitch);
            std::vector<uint8_t> scratch(pitch * height);
            const GpuBufferView staging{allocate(pixels * 4 + 16), 0};
            const std::vector<float> fillValue(pixels + 12, -1.0f);
            const GpuBufferView dst{floats(fillValue), 8};
            uploadPlaneAsFloat(src.data(), type, pitch, scratch.data(), &staging, &dst, width,
                               height);
            std::vector<float> expected(pixels);
            convertSampleRows(src.data(), type, int64_t(pitch), expected.data(), stFloat, width * 4,
                              width, height);
            const std::vector<float> got = read(dst.buffer, pixels + 12);
            for (size_t i = 0; i < 8; ++i) ASSERT_EQ(got[i], -1.0f) << i;
            for (size_t i = 0; i < pixels; ++i) ASSERT_EQ(got[8 + i], expected[i]) << i;

            // The window (2, 1) of 9 x 5 back into a padded host image.
            const size_t dstPitch = 9 * bps + 12;
            std::vector<uint8_t> window(dstPitch * 5, 0x5A);
            dst.downloadToImage(2, 1, width, height, scratch.data(), &staging.buffer, window.data(),
                                type, dstPitch, 9, 5, 0, false);
            api_->ensureSynchronized();
            for (int y = 0; y < 5; ++y) {
                ASSERT_EQ(
                    std::memcmp(&window[y * dstPitch], &src[(y + 1) * pitch + 2 * bps], 9 * bps), 0)
                    << "row " << y;
                ASSERT_EQ(window[y * dstPitch + 9 * bps], 0x5A);
            }
            // The whole plane, packed.
            std::vector<uint8_t> packed(pixels * bps);
            dst.downloadConverted(&staging, 0, packed.data(), type, width, height, false);
            api_->ensureSynchronized();
            for (int y = 0; y < height; ++y) {
                ASSERT_EQ(std::memcmp(&packed[y * width * bps], &src[y * pitch], width * bps), 0);
            }
        }
    }
    api_->rectCopies = true;
}

// The samples a dithered download of the float plane gives, packed: the
// table laid over the plane for 8 and 16 bits, the floats as they are.
std::vector<uint8_t> ditheredSamples(const std::vector<float>& plane, SampleType type, int width,
                                     int height) {
    const size_t bps = size_t(bytesPerSampleTable[type]);
    std::vector<uint8_t> bytes(plane.size() * bps);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            const float d = test::ref::ditherAt(ditherTable.data(), x, y);
            if (type == stUInt8) bytes[i] = test::ref::ditheredByte(plane[i], d);
            if (type == stUInt16) {
                const uint16_t word = test::ref::ditheredWord(plane[i], d);
                std::memcpy(&bytes[i * 2], &word, 2);
            }
            if (type == stFloat) std::memcpy(&bytes[i * 4], &plane[i], 4);
        }
    return bytes;
}

// The engine's table uploaded as the spatial stage does, and a plane wider
// and taller than its 256 x 64 layout at odd sizes: every row and phase of
// the table is used, and both wrap round. Values spread over the range and
// its clamps with every fraction, so that a wrong entry changes samples.
TEST_F(GpuBufferOperationsTest, DitheredDownloadsUseEveryRowAndPhaseOfTheTable) {
    const int width = 261, height = 67;
    const size_t pixels = size_t(width) * height;
    std::vector<float> plane(pixels);
    for (size_t i = 0; i < pixels; ++i) plane[i] = -3.0f + float((i * 7919) % 26200) * 0.01f;
    // The dithered kernels read the view's element offset as it is.
    const int32_t offset = 5;
    std::vector<float> held(offset, -1.0f);
    held.insert(held.end(), plane.begin(), plane.end());
    const GpuBufferView src{floats(held), offset};
    const uint64_t dither = floats(std::vector<float>(ditherTable.begin(), ditherTable.end()));
    const GpuBufferView staging{allocate(pixels * 4 + 16), 0};
    std::vector<uint8_t> scratch(pixels * 4);
    for (const SampleType type : {stUInt8, stUInt16, stFloat}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        const size_t bps = size_t(bytesPerSampleTable[type]);
        const std::vector<uint8_t> expected = ditheredSamples(plane, type, width, height);
        std::vector<uint8_t> packed(pixels * bps);
        src.downloadConverted(&staging, dither, packed.data(), type, width, height, true);
        api_->ensureSynchronized();
        for (size_t i = 0; i < pixels; ++i) {
            ASSERT_EQ(std::memcmp(&packed[i * bps], &expected[i * bps], bps), 0)
                << "column " << i % width << " row " << i / width;
        }
        // A window is cut from the plane dithered whole.
        const int x0 = 3, y0 = 2, w = width - 5, h = height - 4;
        const size_t dstPitch = w * bps + 8;
        for (const bool rect : {true, false}) {
            api_->rectCopies = rect;
            std::vector<uint8_t> window(dstPitch * h, 0x5A);
            // Nothing of the last download may stand in for this one's.
            clearDeviceBuffer(staging.buffer, 0, pixels * 4);
            src.downloadToImage(x0, y0, width, height, scratch.data(), &staging.buffer,
                                window.data(), type, dstPitch, w, h, dither, true);
            api_->ensureSynchronized();
            for (int y = 0; y < h; ++y) {
                ASSERT_EQ(std::memcmp(&window[y * dstPitch],
                                      &expected[((y + y0) * size_t(width) + x0) * bps], w * bps),
                          0)
                    << "row " << y << (rect ? " rect" : " host");
            }
        }
        api_->rectCopies = true;
    }
}

TEST_F(GpuBufferOperationsTest, ConversionsRefuseOffsetsTheyCannotHonour) {
    const std::vector<uint8_t> src(16, 7);
    std::vector<uint8_t> scratch(16);
    const GpuBufferView staging{allocate(64), 0};
    const std::vector<float> fillValue(32, -1.0f);
    const GpuBufferView dst{floats(fillValue), 2};
    try {
        uploadPlaneAsFloat(src.data(), stUInt8, 4, scratch.data(), &staging, &dst, 4, 4);
        ADD_FAILURE() << "no GPUError";
    } catch (const GPUError& error) {
        EXPECT_EQ(error.kind(), gekNotSupported);
    }
    EXPECT_EQ(read(dst.buffer, 32), fillValue);
    // Downloads from such a view, or of a window outside the plane, likewise.
    std::vector<uint8_t> host(16, 0x33);
    EXPECT_THROW(dst.downloadConverted(&staging, 0, host.data(), stUInt8, 4, 4, false), GPUError);
    const GpuBufferView whole{dst.buffer, 0};
    EXPECT_THROW(whole.downloadToImage(2, 0, 4, 4, scratch.data(), &staging.buffer, host.data(),
                                       stUInt8, 4, 4, 4, 0, false),
                 GPUError);
    EXPECT_EQ(host, std::vector<uint8_t>(16, 0x33));
    // Float planes move by copy and keep any offset; raw planes convert to it.
    const uint64_t raw = floats(std::vector<float>(16, 3.0f));
    convertPlanesToFloat(raw, raw, raw, stFloat, &dst, &dst, &dst, 16);
    const std::vector<float> got = read(dst.buffer, 32);
    EXPECT_EQ(got[1], -1.0f);
    EXPECT_EQ(got[2], 3.0f);
    EXPECT_EQ(got[17], 3.0f);
    EXPECT_EQ(got[18], -1.0f);
}

TEST_F(GpuBufferOperationsTest, PyramidStepsMatchTheReferences) {
    const std::vector<float> plane = ramp(7 * 5, 100.0f, 3.0f);
    const GpuBufferView src{floats(plane), 0};
    const GpuBufferView coarse{allocate(64 * 4), 4};
    const GpuBufferView fine{allocate(64 * 4), 0};
    src.reduce2x2(coarse, 7, 5);
    const std::vector<float> reduced = test::ref::reduce2x2(plane, 7, 5);
    std::vector<float> got = read(coarse.buffer, 4 + 6);
    for (size_t i = 0; i < 6; ++i) ASSERT_EQ(got[4 + i], reduced[i]);
    coarse.expand2x(fine, 3, 2, true, true);
    const std::vector<float> expanded = test::ref::expand2x(reduced, 3, 2, 1, 1);
    got = read(fine.buffer, 35);
    for (size_t i = 0; i < 35; ++i) ASSERT_NEAR(got[i], expanded[i], 1e-4f) << i;
}

TEST_F(GpuBufferOperationsTest, BoxAndLineMeansMatchTheReferences) {
    const int w = 40, h = 30;
    const std::vector<float> plane = ramp(size_t(w) * h, 80.0f, 4.0f);
    const GpuBufferView src{floats(plane), 0};
    const GpuBufferView dst{allocate(size_t(w) * h * 4), 0};
    const auto check = [&](const std::vector<float>& expected) {
        const std::vector<float> got = read(dst.buffer, size_t(w) * h);
        for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 1e-3f) << i;
    };
    for (const int r : {1, 3}) {
        SCOPED_TRACE(r);
        src.boxMeanRows(dst, w, h, uint64_t(r));
        check(test::ref::boxMean(plane, w, h, r, true));
        directionalBoxMean(0.0f, &src, &dst, w, h, r);
        check(test::ref::boxMean(plane, w, h, r, true));
        src.boxMeanColumns(dst, w, h, r + 1);
        check(test::ref::boxMean(plane, w, h, r + 1, false));
        directionalBoxMean(float(M_PI / 2), &src, &dst, w, h, r + 1);
        check(test::ref::boxMean(plane, w, h, r + 1, false));
    }
    // A small image takes the line kernel with the slope.
    const float angle = float(M_PI / 4);
    directionalBoxMean(angle, &src, &dst, w, h, 2);
    check(test::ref::lineMean(plane, w, h, 2, std::tan(angle)));
}

TEST(LineStepForAngle, TheEngineAnglesGiveTheirIntegerSteps) {
    struct Case {
        float angle;
        int32_t dx, dy;
    };
    const float halfPi = float(M_PI / 2);
    for (const Case& c :
         {Case{float(M_PI / 4), 1, 1}, Case{float(3 * M_PI / 4), -1, 1},
          Case{float(std::atan(0.5)), 2, 1}, Case{float(M_PI / 2 + std::atan(0.5)), -1, 2},
          Case{float(std::atan(2.0)), 1, 2}, Case{float(M_PI - std::atan(0.5)), -2, 1}}) {
        SCOPED_TRACE(c.angle);
        const LineStep step = lineStepForAngle(c.angle);
        EXPECT_EQ(step.dx, c.dx);
        EXPECT_EQ(step.dy, c.dy);
    }
    (void)halfPi;
}

TEST_F(GpuBufferOperationsTest, PlaneSelectionPicksAndGathersTheLargest) {
    const uint64_t n = 50;
    const int32_t stride = 64, count = 3;
    std::vector<float> planes(size_t(stride) * count);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = float(int(i * 13 % 29) - 5);
    const GpuBufferView stack{floats(planes), 0};
    const GpuBufferView map{allocate(n * 4), 0};
    const GpuBufferView max{allocate(n * 4), 0};
    const GpuBufferView out{allocate(n * 4), 0};
    for (const bool bytes : {true, false}) {
        SCOPED_TRACE(bytes);
        if (bytes) {
            stack.maxOverPlanes(map, max, n, stride, count);
            map.gatherByIndex(stack, out, stride, n);
        } else {
            stack.maxOverPlanesNonGcn(map, max, n, stride, count);
            map.gatherByIndexNonGcn(stack, out, stride, n);
        }
        const std::vector<float> maxima = read(max.buffer, n), gathered = read(out.buffer, n);
        for (size_t i = 0; i < n; ++i) {
            float best = 0;
            for (int j = 0; j < count; ++j) best = std::max(best, planes[i + size_t(j) * stride]);
            ASSERT_EQ(maxima[i], best) << i;
            ASSERT_EQ(gathered[i], best) << i;
        }
    }
}

TEST_F(GpuBufferOperationsTest, LevelMeansAreSummedIn64Bits) {
    struct Case {
        std::vector<uint32_t> errors;
        int64_t mean;
    };
    std::vector<uint32_t> alternating(300);
    for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 == 0 ? 10 : 11;
    // Three groups whose sums together pass 32 bits.
    for (const Case& c : {Case{std::vector<uint32_t>(300, 0xFFFFFFFFu), -1}, Case{alternating, 10},
                          Case{std::vector<uint32_t>(768, 0x800000u), 0x800000}}) {
        const size_t n = c.errors.size();
        const uint64_t errors = allocate((n + 16) * 4);
        api_->memcpyHtoD(c.errors.data(), errors, uint32_t(n * 4), 16 * 4);
        const uint64_t sums = allocate(64), counts = allocate(64);
        std::vector<uint32_t> hostSums(16), hostCounts(16);
        EXPECT_EQ(meanFromBlockSums(errors, 16, int32_t(n), sums, counts, hostSums.data(),
                                    hostCounts.data()),
                  c.mean);
    }
}

}  // namespace
}  // namespace lumora
