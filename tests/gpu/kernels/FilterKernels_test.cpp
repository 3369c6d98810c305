/*
 * Runs the filter kernels on an OpenCL test device and compares their results with formulas
 * evaluated on the host. Most checks build seeded random input, place it at an offset among canary
 * values, launch the kernel, download the output, and then test both the canaries and the
 * elements. The canaries show writes outside the range a kernel may touch, and the elements show
 * wrong or missing results. Arguments are passed by position, so each list has to follow its
 * kernel's parameter order, usually an array followed by its offset. The first test differs: it
 * holds the compiled filter and motion kernels against the catalogue without launching them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "gpu/FilterKernelSet.h"
#include "gpu/kernels/KernelReferences.h"
#include "gpu/kernels/KernelTestSupport.h"

namespace lumora::test {
namespace {

using FilterTest = KernelTest;

TEST_F(FilterTest, EveryKernelHasTheCatalogArgumentsAndLocalMemory) {
    const struct {
        OpenClTestDevice::Program program;
        const KernelDescription* kernels;
        int count;
    } sets[] = {{OpenClTestDevice::kFilter, kFilterKernels, kFilterKernelCount},
                {OpenClTestDevice::kMotion, kMotionKernels, kMotionKernelCount}};
    for (const auto& set : sets) {
        for (int s = 0; s < set.count; ++s) {
            const KernelDescription& d = set.kernels[s];
            cl_kernel k = device_->kernel(set.program, d.name);
            // The queries below need a valid kernel, so a missing one ends the test here.
            ASSERT_NE(k, nullptr) << d.name;
            // Starting from 0 gives a defined value to compare even if the query fails.
            cl_uint args = 0;
            clGetKernelInfo(k, CL_KERNEL_NUM_ARGS, sizeof args, &args, nullptr);
            // The catalogue string has one character per argument, so its length is the argument
            // count.
            EXPECT_EQ(args, std::strlen(d.arguments)) << d.name;
            cl_ulong local = 0;
            clGetKernelWorkGroupInfo(k, device_->device(), CL_KERNEL_LOCAL_MEM_SIZE, sizeof local,
                                     &local, nullptr);
            EXPECT_EQ(local, d.localMemoryBytes) << d.name;
        }
    }
}

// ---------------------------------------------------------------- element-wise

struct ElementWiseCase {
    // The kernel's name, which is also the name it is launched by; the float4 forms end in Vec4.
    std::string name;
    // At most 3, the size of the input array that checkElementWise hands to the reference.
    int inputs;                 // read-only views before dst
    // Passed to the kernel in this order, and to the reference as p[0], p[1] and so on.
    std::vector<float> params;  // floats after dst
    // The dividing cases start at 0.5 to keep the divisor away from zero, where results would grow
    // without bound.
    float lo, hi;               // input range
    // Gets one float from each input at the same position; entries beyond the case's inputs are 0.
    std::function<float(const float* in, const float* p)> reference;
    // When set, offsets and the element count are passed to the kernel in groups of four floats.
    bool vec4 = false;
};

const std::vector<ElementWiseCase>& elementWiseCases() {
    // Built on the first call and shared afterwards, so the float4 cases are derived once.
    static const std::vector<ElementWiseCase> cases = [] {
        std::vector<ElementWiseCase> c = {
            {"absArray", 1, {}, -50, 50, [](auto in, auto) { return std::fabs(in[0]); }},
            {"addArrays", 2, {}, -50, 50, [](auto in, auto) { return in[0] + in[1]; }},
            {"addScaledArrays",
             2,
             {0.75f},
             -50,
             50,
             [](auto in, auto p) { return in[0] + p[0] * in[1]; }},
            {"divideArraysRegularized",
             2,
             {0.0001f},
             0.5f,
             50,
             [](auto in, auto p) { return in[0] / (in[1] + p[0]); }},
            {"fillArray", 0, {3.5f}, 0, 1, [](auto, auto p) { return p[0]; }},
            {"reciprocalSqrtAbsArray",
             1,
             {},
             -50,
             50,
             [](auto in, auto) { return 1.0f / std::sqrt(std::fabs(in[0])); }},
            {"scaleOffsetArray",
             1,
             {1.5f, -2.0f},
             -50,
             50,
             [](auto in, auto p) { return p[0] * in[0] + p[1]; }},
            {"multiplyAddArrays",
             3,
             {},
             -50,
             50,
             [](auto in, auto) { return in[0] * in[1] + in[2]; }},
            {"scaleArray", 1, {-0.5f}, -50, 50, [](auto in, auto p) { return p[0] * in[0]; }},
            {"multiplyArrays", 2, {}, -50, 50, [](auto in, auto) { return in[0] * in[1]; }},
            {"sqrtAbsArray",
             1,
             {},
             -50,
             50,
             [](auto in, auto) { return std::sqrt(std::fabs(in[0])); }},
            {"scaledSqrtAbsArray",
             1,
             {2.5f},
             -50,
             50,
             [](auto in, auto p) { return p[0] * std::sqrt(std::fabs(in[0])); }},
            {"reciprocalArray", 1, {}, 0.5f, 50, [](auto in, auto) { return 1.0f / in[0]; }},
            {"scaleOffsetClampArray",
             1,
             {2.0f, 1.0f, -10.0f, 20.0f},
             -50,
             50,
             [](auto in, auto p) { return std::min(std::max(p[0] * in[0] + p[1], p[2]), p[3]); }},
            {"squareArray", 1, {}, -50, 50, [](auto in, auto) { return in[0] * in[0]; }},
            {"subtractArrays", 2, {}, -50, 50, [](auto in, auto) { return in[0] - in[1]; }},
            {"shrinkAboveThresholdArrays",
             2,
             {0.1f},
             -50,
             50,
             [](auto in, auto p) { return in[0] / std::max(1.0f, std::fabs(in[1]) * p[0]); }},
            {"combineArraysWithScalar",
             2,
             {0.25f},
             -50,
             50,
             [](auto in, auto p) { return in[0] + p[0] * (in[1] - in[0]); }},
        };
        // The float4 twins compute the same per lane.
        for (const char* twin : {"addArrays", "addScaledArrays", "divideArraysRegularized",
                                 "fillArray", "scaleOffsetArray", "multiplyAddArrays", "scaleArray",
                                 "multiplyArrays", "subtractArrays"}) {
            // Iterates over a copy, because push_back on c may reallocate it and would invalidate
            // the loop's iterators and e.
            for (const ElementWiseCase& e : std::vector<ElementWiseCase>(c)) {
                // The whole name must match, so a twin that was already added is not doubled
                // again.
                if (e.name != twin) continue;
                // The copy keeps formula, parameters and range; only the name and the element
                // width change.
                ElementWiseCase v = e;
                v.name = std::string(twin) + "Vec4";
                v.vec4 = true;
                c.push_back(v);
            }
        }
        return c;
    }();
    return cases;
}

// Runs one element-wise kernel on n floats at offset (a multiple of 4 for
// the float4 forms) and compares with the reference within 2^-12.
void checkElementWise(KernelTest& test, OpenClTestDevice& device, const ElementWiseCase& c,
                      int length, int offset) {
    SCOPED_TRACE(c.name + " length " + std::to_string(length) + " offset " +
                 std::to_string(offset));
    const int lanes = c.vec4 ? 4 : 1;
    // Rounded up to whole kernel elements. For length 5 the float4 form gets count 2 and may write
    // 8 floats, while the scalar form gets count 5 and writes 5.
    const int count = (length + lanes - 1) / lanes;  // kernel elements
    const int written = count * lanes;               // floats the kernel may write
    std::vector<std::unique_ptr<DeviceArray<float>>> inputs;
    std::vector<std::vector<float>> bodies;
    std::vector<KernelArg> args;
    for (int k = 0; k < c.inputs; ++k) {
        // The seed depends on the input's index and the length, so the operands of one kernel
        // differ while each run repeats the same numbers. The full written range is filled,
        // including the lanes that round up the length.
        bodies.push_back(randomFloats(written, c.lo, c.hi, 100 + k * 7 + length));
        // Held in inputs until the function returns, so the device arrays outlive the launch that
        // uses them.
        inputs.push_back(
            std::make_unique<DeviceArray<float>>(device, withCanaries(bodies.back(), offset)));
        args.push_back(inputs.back()->arg());
        // The kernel counts in its own elements: float offset 16 is passed as 4 to a float4 form.
        // An offset that is no multiple of lanes would be cut here and no longer match the
        // position of the data.
        args.push_back(argInt(offset / lanes));
    }
    // The destination starts out full of canary values, so an element the kernel skips keeps one
    // and fails the comparison with the reference.
    DeviceArray<float> dst(device,
                           withCanaries(std::vector<float>(written, canaryValue<float>()), offset));
    args.push_back(dst.arg());
    // From here the order is destination offset, scalar parameters, element count. fillArray has
    // no inputs, so its list begins with the destination.
    args.push_back(argInt(offset / lanes));
    for (float p : c.params) args.push_back(argFloat(p));
    args.push_back(argInt(count));
    device.launch(OpenClTestDevice::kFilter, c.name, grid1d(count), block1d(count), args);
    const std::vector<float>& out = dst.download();
    EXPECT_TRUE(canariesIntact(out, offset, written));
    for (int i = 0; i < written; ++i) {
        // Unused entries stay 0, so a formula never sees leftovers of an earlier element.
        float in[3] = {0, 0, 0};
        for (int k = 0; k < c.inputs; ++k) in[k] = bodies[k][i];
        const float want = c.reference(in, c.params.data());
        // Stops at the first wrong element, which keeps one broken kernel from flooding the log.
        ASSERT_TRUE(closeRelative(out[offset + i], want, 1.0f / 4096))
            << "element " << i << ": " << out[offset + i] << " vs " << want;
    }
}

TEST_F(FilterTest, ElementWiseKernelsMatchTheirFormulas) {
    for (const ElementWiseCase& c : elementWiseCases())
        for (int length : kLengths)
            for (int offset : c.vec4 ? std::vector<int>{0, 4, 16} : kOffsets)
                checkElementWise(*this, *device_, c, length, offset);
}

TEST_F(FilterTest, ElementWiseEdgeValues) {
    // lo > hi gives hi; |b| at the threshold leaves a, twice it halves a;
    // rsqrt of 0 is +infinity, sqrt of 0 is 0.
    auto src = array<float>({-3, 0, 5, 0});
    auto a = array<float>({8, 8, 8, 8});
    auto b = array<float>({10, -10, 20, -20});
    auto dst = array<float>(std::vector<float>(4, 0));
    // Scale 1 and offset 0 leave the input as it is, with lo 5 and hi 1. -3 is first raised to 5
    // and then cut to 1, and the other inputs end at 1 too. Clamping in the opposite order would
    // give 5.
    runFilter("scaleOffsetClampArray", {1, 1, 1}, {4, 1, 1},
              {src->arg(), argInt(0), dst->arg(), argInt(0), argFloat(1), argFloat(0), argFloat(5),
               argFloat(1), argInt(4)});
    EXPECT_EQ(dst->download(), (std::vector<float>{1, 1, 1, 1}));
    // With factor 0.1 the divisor is max(1, |b| * 0.1): 1 for b = 10 or -10, which keeps 8, and 2
    // for b = 20 or -20, which gives 4.
    runFilter("shrinkAboveThresholdArrays", {1, 1, 1}, {4, 1, 1},
              {a->arg(), argInt(0), b->arg(), argInt(0), dst->arg(), argInt(0), argFloat(0.1f),
               argInt(4)});
    EXPECT_EQ(dst->download(), (std::vector<float>{8, 8, 4, 4}));
    // Source offset 1 with count 1 picks the single 0 at index 1.
    runFilter("reciprocalSqrtAbsArray", {1, 1, 1}, {4, 1, 1},
              {src->arg(), argInt(1), dst->arg(), argInt(0), argInt(1)});
    EXPECT_TRUE(std::isinf(dst->download()[0]));
    // Element 0 still holds infinity from the launch before, so reading 0 proves that this kernel
    // wrote it.
    runFilter("sqrtAbsArray", {1, 1, 1}, {4, 1, 1},
              {src->arg(), argInt(1), dst->arg(), argInt(0), argInt(1)});
    EXPECT_EQ(dst->download()[0], 0.0f);
}

TEST_F(FilterTest, ZeroFillClearsExactlyItsElements) {
    for (int length : kLengths)
        for (int offset : kOffsets) {
            // The body is 7 and not 0, so an element that isn't cleared is noticed.
            auto ints = array<int32_t>(withCanaries(std::vector<int32_t>(length, 7), offset));
            runFilter("zeroFillInt", grid1d(length), block1d(length),
                      {ints->arg(), argInt(offset), argInt(length)});
            const auto& out = ints->download();
            EXPECT_TRUE(canariesIntact(out, offset, length));
            for (int i = 0; i < length; ++i) ASSERT_EQ(out[offset + i], 0);
            // 16-byte units: offset and length in groups of four ints.
            auto quads =
                array<int32_t>(withCanaries(std::vector<int32_t>(4 * length, 7), 4 * offset));
            // The same two numbers now count groups: offset 1 and length 3 must clear ints 4 to 15
            // and nothing else.
            runFilter("zeroFillInt4", grid1d(length), block1d(length),
                      {quads->arg(), argInt(offset), argInt(length)});
            const auto& q = quads->download();
            EXPECT_TRUE(canariesIntact(q, 4 * offset, 4 * length));
            for (int i = 0; i < 4 * length; ++i) ASSERT_EQ(q[4 * offset + i], 0);
        }
}

// ---------------------------------------------------------------- conversions

float rintf32(float x) {
    // Follows the current rounding mode, by default to nearest with ties to even: 0.5 gives 0, 2.5
    // gives 2 and 3.5 gives 4. std::round would move these ties away from zero and disagree with
    // the expected values.
    return std::nearbyint(x);
}

TEST_F(FilterTest, FloatToUint8RoundsTiesToEvenAndClamps) {
    // Two groups of four. The last two zeros only fill up the second group and are left out of the
    // comparison.
    auto src = array<float>({-0.4f, 0.5f, 1.5f, 254.5f, 300.0f, 255.0f, 0, 0});
    auto dst = array<uint8_t>(std::vector<uint8_t>(8, 0x5A));
    runFilter("convertFloat4ToUint8x4", {1, 1, 1}, {2, 1, 1},
              {src->arg(), argInt(0), dst->arg(), argInt(0), argInt(2)});
    const auto& out = dst->download();
    EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 6),
              (std::vector<int>{0, 0, 2, 254, 255, 255}));
    // 16-bit: 255.0 gives 65535, and 65535 comes back as exactly 255.0.
    auto wide = array<uint16_t>(std::vector<uint16_t>(4, 0));
    // Source offset 1 is in groups, so the launch converts floats 4 to 7: 300, 255, 0 and 0. The
    // 255 lands in lane 1, where 255 * 257 gives 65535.
    runFilter("convertFloat4ToUint16x4", {1, 1, 1}, {1, 1, 1},
              {src->arg(), argInt(1), wide->arg(), argInt(0), argInt(1)});
    EXPECT_EQ(wide->download()[1], 65535);  // 255.0 at index 5
    auto back = array<float>(std::vector<float>(4, 0));
    // Changing host alone doesn't reach the device; the upload has to come before the launch.
    wide->host = {65535, 0, 257, 1};
    wide->upload();
    runFilter("convertUint16x4ToFloat4", {1, 1, 1}, {1, 1, 1},
              {wide->arg(), argInt(0), back->arg(), argInt(0), argInt(1)});
    EXPECT_EQ(back->download()[0], 255.0f);
}

// Vector conversions on every length: the last group of four is converted
// whole, so canaries start after the length rounded up to 4.
template <class From, class To>
void checkVectorConversion(KernelTest& t, OpenClTestDevice& device, const char* name,
                           std::function<To(From)> reference, std::vector<From> (*make)(int)) {
    for (int length : kLengths)
        for (int offset4 : {0, 1, 5}) {
            SCOPED_TRACE(std::string(name) + " length " + std::to_string(length));
            // Kernel arguments count groups, host indices count elements. Length 5 with offset4 =
            // 1 gives 2 groups, 8 converted elements and a first element at index 4.
            const int groups = (length + 3) / 4, rounded = 4 * groups, offset = 4 * offset4;
            // Input is made for the rounded length, so the lanes beyond length hold real values
            // and can be compared as well.
            const std::vector<From> body = make(rounded);
            DeviceArray<From> src(device, withCanaries(body, offset));
            DeviceArray<To> dst(device,
                                withCanaries(std::vector<To>(rounded, canaryValue<To>()), offset));
            device.launch(OpenClTestDevice::kFilter, name, grid1d(groups), block1d(groups),
                          {src.arg(), argInt(offset4), dst.arg(), argInt(offset4), argInt(groups)});
            const auto& out = dst.download();
            EXPECT_TRUE(canariesIntact(out, offset, rounded));
            // Exact equality, with no tolerance, also for the conversions that give floats.
            for (int i = 0; i < rounded; ++i) ASSERT_EQ(out[offset + i], reference(body[i])) << i;
        }
}

TEST_F(FilterTest, VectorConversionsAreExact) {
    // The range reaches below 0 and above 255, so both ends of the clamp can be exercised.
    auto floats = [](int n) { return randomFloats(n, -20, 280, n); };
    auto bytes = [](int n) {
        std::vector<uint8_t> v(n);
        // The step 37 is odd, so the values pass through all 256 bytes before one repeats; the
        // cast wraps at 256.
        for (int i = 0; i < n; ++i) v[i] = uint8_t(i * 37 + 11);
        return v;
    };
    auto words = [](int n) {
        std::vector<uint16_t> v(n);
        // Wraps at 65536, for example at i = 29, where 67026 becomes 1490. Low and high words are
        // thus mixed even in short arrays.
        for (int i = 0; i < n; ++i) v[i] = uint16_t(i * 2311 + 7);
        return v;
    };
    // The unary plus turns the captureless lambda into the plain function pointer that make is
    // declared as.
    checkVectorConversion<uint8_t, float>(
        *this, *device_, "convertUint8x4ToFloat4", [](uint8_t s) { return float(s); }, +bytes);
    // The factor is 1/257 as a float, so 65535 maps to 255 and the 16-bit range covers the same
    // span as 8-bit values.
    checkVectorConversion<uint16_t, float>(
        *this, *device_, "convertUint16x4ToFloat4",
        [](uint16_t s) { return float(s) * 0.0038910506f; }, +words);
    // Clamped before the cast, since converting a float outside the target's range to an integer
    // is undefined in C++.
    checkVectorConversion<float, uint8_t>(
        *this, *device_, "convertFloat4ToUint8x4",
        [](float x) { return uint8_t(std::min(255.0f, std::max(0.0f, rintf32(x)))); }, +floats);
    // Scaling by 257 comes before rounding, which keeps fractions of an 8-bit step: 0.5 becomes
    // 128.5 and rounds to 128.
    checkVectorConversion<float, uint16_t>(
        *this, *device_, "convertFloat4ToUint16x4",
        [](float x) { return uint16_t(std::min(65535.0f, std::max(0.0f, rintf32(x * 257.0f)))); },
        +floats);
}

TEST_F(FilterTest, DitheredConversionsStayWithinOneCodeAndWriteExactlyThePlane) {
    // The engine's dither table: (k - 63) / 256 for pseudo-random 7-bit k.
    std::vector<float> table(16384);
    std::mt19937 rng(5);
    // The cast to int must precede the subtraction: rng() is unsigned, and 0 - 63 would wrap to a
    // huge number. Entries run from -63/256 to 64/256, at most a quarter of a code either way.
    for (float& d : table) d = float(int(rng() % 128) - 63) / 256.0f;
    auto dither = array<float>(table);
    // No width times height here is a multiple of four, so the last group is partial in each case.
    const int shapes[][2] = {{1, 1}, {3, 1}, {5, 1}, {17, 15}, {255, 3}, {257, 2}, {1001, 1}};
    for (const auto& shape : shapes)
        for (int offset : {0, 3}) {
            // One work-item covers four pixels across row ends: 17 by 15 gives 255 pixels and 64
            // groups, the last with three pixels.
            const int w = shape[0], h = shape[1], n = w * h, groups = (n + 3) / 4;
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            const std::vector<float> body = randomFloats(n, -3, 258, n);
            auto src = array<float>(withCanaries(body, offset));
            // The canaries follow directly after pixel n, not after a rounded length as in
            // checkVectorConversion. A kernel that stores its last group whole would overwrite
            // them.
            auto dst8 = array<uint8_t>(withCanaries(std::vector<uint8_t>(n, 0x5A), offset));
            auto dst16 = array<uint16_t>(withCanaries(std::vector<uint16_t>(n, 0x5A), offset));
            // Offsets count single elements here, so 3 starts off a group boundary. The group
            // count is only the grid size; the plane's end is given through w and h.
            runFilter("convertFloatToUint8Dithered", grid1d(groups), block1d(groups),
                      {src->arg(), argInt(offset), dst8->arg(), argInt(offset), dither->arg(),
                       argInt(w), argInt(h)});
            runFilter("convertFloatToUint16Dithered", grid1d(groups), block1d(groups),
                      {src->arg(), argInt(offset), dst16->arg(), argInt(offset), dither->arg(),
                       argInt(w), argInt(h)});
            const auto& o8 = dst8->download();
            const auto& o16 = dst16->download();
            EXPECT_TRUE(canariesIntact(o8, offset, n));
            EXPECT_TRUE(canariesIntact(o16, offset, n));
            for (int i = 0; i < n; ++i) {
                const float x = body[i];
                // Compared with plain rounding, since dithering may move a value near a tie to the
                // neighbouring code. Both sides are widened to int so the difference can be
                // negative before abs.
                ASSERT_LE(std::abs(int(o8[offset + i]) - int(std::clamp(rintf32(x), 0.0f, 255.0f))),
                          1)
                    << i;
                // The same bound of one, but in 16-bit codes, after scaling by 257.
                ASSERT_LE(std::abs(int(o16[offset + i]) -
                                   int(std::clamp(rintf32(x * 257.0f), 0.0f, 65535.0f))),
                          1)
                    << i;
            }
        }
}

// ---------------------------------------------------------------- colour models

TEST_F(FilterTest, ColourModelsMatchTheirFormulas) {
    using Triple = std::array<float, 3>;
    const struct {
        const char* name;
        // How many planes the kernel writes, and how many entries of the reference's triple are
        // compared. One-plane cases leave the other two entries at 0.
        int outputs;
        std::function<Triple(float, float, float)> reference;
    } cases[] = {
        {"copyPlanes", 3,
         [](float a, float b, float c) {
             return Triple{a, b, c};
         }},
        {"rgbToLumaChroma601Planes", 3,
         [](float r, float g, float b) {
             // The weights add up to 1, so grey stays grey: r = g = b = 100 gives y = 100 and both
             // differences 0, stored as 127.5.
             const float y = 0.2989f * r + 0.5866f * g + 0.1145f * b;
             return Triple{y, (r - y) * 0.71316504f + 127.5f, (b - y) * 0.56465274f + 127.5f};
         }},
        {"rgbToLuma601Plane", 1,
         [](float r, float g, float b) { return Triple{0.2989f * r + 0.5866f * g + 0.1145f * b}; }},
        {"lumaChroma601ToRgbPlanes", 3,
         [](float y, float u, float v) {
             // Here u is the red difference and v the blue one, in the order the forward case
             // writes them. Once 127.5 is removed, 1.4022 and 1.771 undo the forward factors: 1 /
             // 0.71316504 and 1 / 0.56465274.
             u -= 127.5f, v -= 127.5f;
             return Triple{y + 1.4022f * u, y - 0.7145f * u - 0.3456f * v, y + 1.771f * v};
         }},
        {"rgbToMeanChromaPlanes", 3,
         [](float r, float g, float b) {
             // For r, g, b = 30, 60, 90 the mean is 60, and the differences -30 and 30 are stored
             // as 105 and 150.
             const float y = (r + g + b) / 3.0f;
             return Triple{y, (r - y) * 0.75f + 127.5f, (b - y) * 0.75f + 127.5f};
         }},
        {"rgbToMeanPlane", 1, [](float r, float g, float b) { return Triple{(r + g + b) / 3.0f}; }},
        {"meanChromaToRgbPlanes", 3,
         [](float y, float u, float v) {
             u -= 127.5f, v -= 127.5f;
             // Red and blue undo the factor 0.75 with 4/3. Green follows from the mean, as 3y - r
             // - b equals y - 4(u + v)/3. The planes 60, 105 and 150 give back 30, 60 and 90.
             return Triple{y + 4 * u / 3, y - 4 * (u + v) / 3, y + 4 * v / 3};
         }},
    };
    for (const auto& c : cases)
        for (int length : kLengths)
            for (int offset : kOffsets) {
                SCOPED_TRACE(std::string(c.name) + " length " + std::to_string(length));
                std::vector<std::vector<float>> in;
                std::vector<std::unique_ptr<DeviceArray<float>>> arrays;
                std::vector<KernelArg> args;
                for (int k = 0; k < 3; ++k) {
                    // The factor 3 in the seed keeps the three planes of one length apart from
                    // those of the next.
                    in.push_back(randomFloats(length, 0, 255, 3 * length + k));
                    arrays.push_back(std::make_unique<DeviceArray<float>>(
                        *device_, withCanaries(in[k], offset)));
                    args.push_back(arrays.back()->arg());
                    args.push_back(argInt(offset));
                }
                // Outputs follow the inputs both in the arguments and in arrays, so output k is
                // arrays[3 + k] when it is read back.
                for (int k = 0; k < c.outputs; ++k) {
                    arrays.push_back(std::make_unique<DeviceArray<float>>(
                        *device_,
                        withCanaries(std::vector<float>(length, canaryValue<float>()), offset)));
                    args.push_back(arrays.back()->arg());
                    args.push_back(argInt(offset));
                }
                args.push_back(argInt(length));
                runFilter(c.name, grid1d(length), block1d(length), args);
                for (int k = 0; k < c.outputs; ++k) {
                    const auto& out = arrays[3 + k]->download();
                    EXPECT_TRUE(canariesIntact(out, offset, length));
                    for (int i = 0; i < length; ++i) {
                        const float want = c.reference(in[0][i], in[1][i], in[2][i])[k];
                        // An absolute bound, because the inverse models can cancel to values near
                        // zero, where a relative one would become too strict.
                        ASSERT_NEAR(out[offset + i], want, 1e-4f)
                            << "output " << k << " element " << i;
                    }
                }
            }
}

// ---------------------------------------------------------------- noise maps

TEST_F(FilterTest, NoiseMapsMixTheTableVariancesAtTheRoundedBrightness) {
    // A table is read as four rows of 257 entries. The highest position used is 3 * 257 + 255 =
    // 1026, which lies inside the 1028.
    std::vector<std::vector<float>> tables(3, std::vector<float>(1028));
    // Each entry differs from all others across the three tables, so reading the wrong table, row
    // or index changes the result.
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 1028; ++i) tables[k][i] = float(k * 5000 + i) * 0.5f;
    // Laid out by input channel: map j takes f[j], f[3 + j] and f[6 + j]. Map 0 therefore mixes
    // the channels with 0.5, 0.3 and 0.2. Swapping the two indices would give other weights.
    const float f[9] = {0.5f, 0.25f, 0.1f, 0.3f, 0.5f, 0.2f, 0.2f, 0.25f, 0.7f};
    auto t0 = array<float>(tables[0]), t1 = array<float>(tables[1]), t2 = array<float>(tables[2]);
    for (int length : kLengths)
        for (int offset : {0, 5}) {
            // Ties the table row to the length, so lengths with different remainders read
            // different rows.
            const int row = length % 4;
            std::vector<std::vector<float>> s;
            for (int k = 0; k < 3; ++k) s.push_back(randomFloats(length, -30, 290, length + k));
            // The worked brightness indices: 300 -> 255, -20 -> 0, 2.5 -> 2, 3.5 -> 4.
            const float worked[] = {300, -20, 2.5f, 3.5f};
            // Overwrites the start of channel 0 with values that need clamping or tie rounding.
            // Arrays shorter than four take only as many as fit.
            for (int i = 0; i < std::min(length, 4); ++i) s[0][i] = worked[i];
            std::vector<std::unique_ptr<DeviceArray<float>>> arrays;
            std::vector<KernelArg> args;
            // The first three arrays are the brightness channels, the next three are the maps,
            // prefilled with canary values to reveal skipped elements.
            for (int k = 0; k < 6; ++k) {
                arrays.push_back(std::make_unique<DeviceArray<float>>(
                    *device_,
                    withCanaries(k < 3 ? s[k] : std::vector<float>(length, canaryValue<float>()),
                                 offset)));
                args.push_back(arrays.back()->arg());
                args.push_back(argInt(offset));
            }
            // After the arrays come the nine weights, row and length, and the three tables last,
            // which is the order the launch binds them in.
            for (float v : f) args.push_back(argFloat(v));
            args.push_back(argInt(row));
            args.push_back(argInt(length));
            args.push_back(t0->arg());
            args.push_back(t1->arg());
            args.push_back(t2->arg());
            runFilter("computeNoiseMaps", grid1d(length), block1d(length), args);
            for (int j = 0; j < 3; ++j) {
                const auto& out = arrays[3 + j]->download();
                EXPECT_TRUE(canariesIntact(out, offset, length));
                for (int i = 0; i < length; ++i) {
                    float t[3];
                    for (int k = 0; k < 3; ++k) {
                        // Rounds first and clamps second, so the index stays within 0 to 255 for
                        // inputs from -30 to 300.
                        const int index = int(std::clamp(rintf32(s[k][i]), 0.0f, 255.0f));
                        t[k] = tables[k][row * 257 + index];
                    }
                    const float want = f[j] * t[0] + f[3 + j] * t[1] + f[6 + j] * t[2];
                    ASSERT_TRUE(closeRelative(out[offset + i], want, 1e-6f)) << i;
                }
            }
            // Shorter arrays don't hold all four worked values.
            if (length >= 4) {
                // Map 0 with weights (1, 0, 0) would be the table itself; check
                // the indices through channel 0's share.
                const auto& out = arrays[3]->host;
                // Written out as constants, so the rounding of channel 0 is checked without going
                // through rintf32, which the loop above depends on.
                const int expected[] = {255, 0, 2, 4};
                for (int i = 0; i < 4; ++i) {
                    // The share of channels 1 and 2, computed as before. With it added to the
                    // expected side, a mismatch points to channel 0's index.
                    const float rest =
                        f[3] *
                            tables[1][row * 257 + int(std::clamp(rintf32(s[1][i]), 0.0f, 255.0f))] +
                        f[6] *
                            tables[2][row * 257 + int(std::clamp(rintf32(s[2][i]), 0.0f, 255.0f))];
                    EXPECT_FLOAT_EQ(out[offset + i],
                                    f[0] * tables[0][row * 257 + expected[i]] + rest);
                }
            }
        }
}

}  // namespace
}  // namespace lumora::test
