#include "gpu/GpuBufferOperations.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gpu/FilterKernelSet.h"
#include "gpu/GPUApi.h"
#include "gpu/GPUError.h"
#include "gpu/GpuDeviceManager.h"
#include "gpu/KernelSetTable.h"

namespace lumora {
namespace {

constexpr int64_t kMaxLaunchCount = 0x7FFFFFFF;

// What every operation reads first: the slot's limits, filter set and API.
struct SlotContext {
    const DeviceKernelLimits& limits;
    FilterKernelSet& set;
    GPUApi* interface;

    // The slot's interface, for the operations that copy.
    GPUApi& api() const;
};

[[noreturn]] void refuse(GPUErrorKind kind) {
    throw GPUError(GPUError::kNoDevice, false, kind);
}

SlotContext slot() {
    if (gpuDeviceManager == nullptr) refuse(gekNotInitialized);
    const DeviceKernelLimits* limits = gpuDeviceManager->getCurrentDeviceLimits();
    if (limits == nullptr) refuse(gekThreadIsNotInitialized);
    const int32_t kind = gpuDeviceManager->getCurrentApiKind();
    FilterKernelSet* set = filterKernelSet(kind);
    if (set == nullptr) refuse(gekNotInitialized);
    return {*limits, *set, gpuDeviceManager->getCurrentApi()};
}

GPUApi& SlotContext::api() const {
    if (interface == nullptr) refuse(gekNotInitialized);
    return *interface;
}

// A count handed to a kernel as i32; larger work cannot be launched.
int32_t launchCount(uint64_t n) {
    if (n > uint64_t(kMaxLaunchCount)) refuse(gekNotSupported);
    return int32_t(n);
}

uint32_t ceilDiv(uint64_t a, uint64_t b) {
    return uint32_t((a + b - 1) / b);
}

// A grid component a launch can take; larger grids are refused rather than
// truncated.
uint32_t gridCount(uint64_t groups) {
    if (groups > 0xFFFFFFFFull) refuse(gekNotSupported);
    return uint32_t(groups);
}

GpuBufferView quarter(const GpuBufferView& view) {
    return {view.buffer, view.elementOffset / 4};
}

// A float plane that a four-sample conversion reads or writes must start on
// a group of four; other offsets cannot be expressed and are refused.
GpuBufferView quarterAligned(const GpuBufferView& view) {
    if (view.elementOffset % 4 != 0 || view.elementOffset < 0) refuse(gekNotSupported);
    return quarter(view);
}

// A count of rows of groups; beyond 65535 some devices cannot take it, so
// it is refused rather than truncated.
uint32_t groupRows(uint64_t rows) {
    if (rows > 65535) refuse(gekNotSupported);
    return uint32_t(rows);
}

// A two-dimensional launch: block.x = min(limit, width), one row of groups
// per row.
LinearLaunch rowsLaunch(uint64_t width, uint64_t rows, uint64_t limit) {
    LinearLaunch launch;
    launch.block.x = uint32_t(std::max<uint64_t>(1, std::min(limit, width)));
    launch.grid.x = gridCount((width + launch.block.x - 1) / launch.block.x);
    launch.grid.y = groupRows(rows);
    return launch;
}

// A one-dimensional launch over n work items.
template <typename Launch>
void linearOp(const SlotContext&, uint64_t n, uint64_t limit, Launch launch) {
    const int32_t count = launchCount(n);
    const LinearLaunch geometry = linearLaunch(n, limit);
    launch(geometry.grid, geometry.block, count);
}

// An element-wise operation with a float4 form: the float4 kernel over
// groups of four when the device asks for it, else the scalar one.
template <typename Scalar, typename Vec4>
void vectorisable(const SlotContext& s, uint64_t n, uint64_t limit,
                  std::initializer_list<GpuBufferView> views, Scalar scalar, Vec4 vec4) {
    // The float4 kernels address whole groups of four: views that do not
    // start on one, or a count that ends inside one, take the scalar kernel
    // so that nothing outside the views is written.
    bool whole = s.limits.vectorOps != 0 && n % 4 == 0;
    for (const GpuBufferView& view : views) whole = whole && view.elementOffset % 4 == 0;
    if (whole) {
        linearOp(s, n >> 2, limit, vec4);
    } else {
        linearOp(s, n, limit, scalar);
    }
}

const uint8_t kZeroBytes[16] = {};

}  // namespace

LinearLaunch linearLaunch(uint64_t n, uint64_t limit) {
    LinearLaunch launch;
    const uint64_t block = int64_t(n) < int64_t(limit) ? n : limit;
    launch.block.x = uint32_t(std::max<uint64_t>(1, block));
    launch.grid.x = gridCount((n + launch.block.x - 1) / launch.block.x);
    return launch;
}

void clearDeviceBuffer(uint64_t handle, int32_t byteOffset, uint64_t byteCount) {
    if (byteOffset < 0) refuse(gekNotSupported);
    if (byteCount == 0) return;
    SlotContext s = slot();
    const uint64_t begin = uint64_t(byteOffset);
    const uint64_t end = begin + byteCount;
    const uint64_t unit = s.limits.clearIn16ByteUnits != 0 ? 16 : 4;
    const auto zeroBytes = [&](uint64_t from, uint64_t to) {
        if (from < to) s.api().memcpyHtoD(kZeroBytes, handle, uint32_t(to - from), from);
    };
    const auto zeroWords = [&](uint64_t from, uint64_t to) {  // 4-byte aligned
        if (from >= to) return;
        const uint64_t words = (to - from) / 4;
        if (from / 4 > uint64_t(kMaxLaunchCount)) refuse(gekNotSupported);
        linearOp(s, words, s.limits.zeroFillLimit, [&](KernelDim3 g, KernelDim3 b, int32_t n) {
            s.set.zeroFillInt(g, b, {handle, int32_t(from / 4)}, n);
        });
    };
    // Words wholly inside the range; the bytes around them by copy.
    const uint64_t wordBegin = std::min(end, (begin + 3) / 4 * 4);
    const uint64_t wordEnd = std::max(wordBegin, end / 4 * 4);
    zeroBytes(begin, wordBegin);
    zeroBytes(wordEnd, end);
    if (unit == 4) {
        zeroWords(wordBegin, wordEnd);
        return;
    }
    const uint64_t unitBegin = std::min(wordEnd, (wordBegin + 15) / 16 * 16);
    const uint64_t unitEnd = std::max(unitBegin, wordEnd / 16 * 16);
    zeroWords(wordBegin, unitBegin);
    zeroWords(unitEnd, wordEnd);
    if (unitBegin < unitEnd) {
        if (unitBegin / 16 > uint64_t(kMaxLaunchCount)) refuse(gekNotSupported);
        linearOp(s, (unitEnd - unitBegin) / 16, s.limits.zeroFillLimit,
                 [&](KernelDim3 g, KernelDim3 b, int32_t n) {
                     s.set.zeroFillInt4(g, b, {handle, int32_t(unitBegin / 16)}, n);
                 });
    }
}

// ---- Colour models and noise maps ----

#define LUMORA_THREE_PLANE_OP(name, kernel)                                    \
    void GpuBufferView::name(const GpuBufferView& s1, const GpuBufferView& s2, \
                             const GpuBufferView& d0, const GpuBufferView& d1, \
                             const GpuBufferView& d2, uint64_t n) const {      \
        SlotContext s = slot();                                                \
        linearOp(s, n, s.limits.colourConversionLimit,                         \
                 [&](KernelDim3 g, KernelDim3 b, int32_t c) {                  \
                     s.set.kernel(g, b, *this, s1, s2, d0, d1, d2, c);         \
                 });                                                           \
    }

LUMORA_THREE_PLANE_OP(copyThreePlanes, copyPlanes)
LUMORA_THREE_PLANE_OP(rgbToLumaColourDifference, rgbToLumaChroma601Planes)
LUMORA_THREE_PLANE_OP(lumaColourDifferenceToRgb, lumaChroma601ToRgbPlanes)
LUMORA_THREE_PLANE_OP(rgbToAverageColourDifference, rgbToMeanChromaPlanes)
LUMORA_THREE_PLANE_OP(averageColourDifferenceToRgb, meanChromaToRgbPlanes)
#undef LUMORA_THREE_PLANE_OP

void GpuBufferView::buildNoiseMaps(const GpuBufferView& s1, const GpuBufferView& s2,
                                   const GpuBufferView& d0, const GpuBufferView& d1,
                                   const GpuBufferView& d2, const float f[9], int32_t row,
                                   uint64_t n) const {
    SlotContext s = slot();
    linearOp(s, n, s.limits.noiseMapsLimit, [&](KernelDim3 g, KernelDim3 b, int32_t c) {
        s.set.computeNoiseMaps(g, b, *this, s1, s2, d0, d1, d2, f, row, c);
    });
}

// ---- Element-wise arithmetic ----

#define LUMORA_SCALAR_OP(limitField, call) \
    SlotContext s = slot();                \
    linearOp(s, n, s.limits.limitField, [&](KernelDim3 g, KernelDim3 b, int32_t c) { call; })

#define LUMORA_VECTOR_OP(limitField, views, scalarCall, vectorCall)            \
    SlotContext s = slot();                                                    \
    vectorisable(                                                              \
        s, n, s.limits.limitField, std::initializer_list<GpuBufferView> views, \
        [&](KernelDim3 g, KernelDim3 b, int32_t c) { scalarCall; },            \
        [&](KernelDim3 g, KernelDim3 b, int32_t c) { vectorCall; })

void GpuBufferView::absoluteValue(const GpuBufferView& dst, uint64_t n) const {
    LUMORA_SCALAR_OP(absLimit, s.set.absArray(g, b, *this, dst, c));
}
void GpuBufferView::add(const GpuBufferView& o, const GpuBufferView& dst, uint64_t n) const {
    LUMORA_VECTOR_OP(addLimit, ({*this, o, dst}), s.set.addArrays(g, b, *this, o, dst, c),
                     s.set.addArraysVec4(g, b, quarter(*this), quarter(o), quarter(dst), c));
}
void GpuBufferView::addScaled(const GpuBufferView& o, const GpuBufferView& dst, float k,
                              uint64_t n) const {
    LUMORA_VECTOR_OP(
        addScaledLimit, ({*this, o, dst}), s.set.addScaledArrays(g, b, *this, o, dst, k, c),
        s.set.addScaledArraysVec4(g, b, quarter(*this), quarter(o), quarter(dst), k, c));
}
void GpuBufferView::divideRegularized(const GpuBufferView& o, const GpuBufferView& dst, float eps,
                                      uint64_t n) const {
    LUMORA_VECTOR_OP(
        divideLimit, ({*this, o, dst}), s.set.divideArraysRegularized(g, b, *this, o, dst, eps, c),
        s.set.divideArraysRegularizedVec4(g, b, quarter(*this), quarter(o), quarter(dst), eps, c));
}
void GpuBufferView::fill(float value, uint64_t n) const {
    LUMORA_VECTOR_OP(fillLimit, ({*this}), s.set.fillArray(g, b, *this, value, c),
                     s.set.fillArrayVec4(g, b, quarter(*this), value, c));
}
void GpuBufferView::reciprocalSqrtAbs(const GpuBufferView& dst, uint64_t n) const {
    LUMORA_SCALAR_OP(reciprocalSqrtAbsLimit, s.set.reciprocalSqrtAbsArray(g, b, *this, dst, c));
}
void GpuBufferView::scaleAndOffset(const GpuBufferView& dst, float a, float o, uint64_t n) const {
    LUMORA_VECTOR_OP(scaleOffsetLimit, ({*this, dst}),
                     s.set.scaleOffsetArray(g, b, *this, dst, a, o, c),
                     s.set.scaleOffsetArrayVec4(g, b, quarter(*this), quarter(dst), a, o, c));
}
void GpuBufferView::multiplyAdd(const GpuBufferView& o, const GpuBufferView& k,
                                const GpuBufferView& dst, uint64_t n) const {
    LUMORA_VECTOR_OP(
        multiplyAddLimit, ({*this, o, k, dst}), s.set.multiplyAddArrays(g, b, *this, o, k, dst, c),
        s.set.multiplyAddArraysVec4(g, b, quarter(*this), quarter(o), quarter(k), quarter(dst), c));
}
void GpuBufferView::scale(const GpuBufferView& dst, float k, uint64_t n) const {
    LUMORA_VECTOR_OP(scaleLimit, ({*this, dst}), s.set.scaleArray(g, b, *this, dst, k, c),
                     s.set.scaleArrayVec4(g, b, quarter(*this), quarter(dst), k, c));
}
void GpuBufferView::multiply(const GpuBufferView& o, const GpuBufferView& dst, uint64_t n) const {
    LUMORA_VECTOR_OP(multiplyLimit, ({*this, o, dst}), s.set.multiplyArrays(g, b, *this, o, dst, c),
                     s.set.multiplyArraysVec4(g, b, quarter(*this), quarter(o), quarter(dst), c));
}
void GpuBufferView::scaledSqrtAbs(const GpuBufferView& dst, float k, uint64_t n) const {
    LUMORA_SCALAR_OP(scaledSqrtAbsLimit, s.set.scaledSqrtAbsArray(g, b, *this, dst, k, c));
}
void GpuBufferView::sqrtAbs(const GpuBufferView& dst, uint64_t n) const {
    LUMORA_SCALAR_OP(sqrtAbsLimit, s.set.sqrtAbsArray(g, b, *this, dst, c));
}
void GpuBufferView::reciprocal(const GpuBufferView& dst, uint64_t n) const {
    LUMORA_SCALAR_OP(reciprocalLimit, s.set.reciprocalArray(g, b, *this, dst, c));
}
void GpuBufferView::scaleOffsetClamp(const GpuBufferView& dst, float a, float o, float lo, float hi,
                                     uint64_t n) const {
    LUMORA_SCALAR_OP(scaleOffsetClampLimit,
                     s.set.scaleOffsetClampArray(g, b, *this, dst, a, o, lo, hi, c));
}
void GpuBufferView::square(const GpuBufferView& dst, uint64_t n) const {
    LUMORA_SCALAR_OP(squareLimit, s.set.squareArray(g, b, *this, dst, c));
}
void GpuBufferView::subtract(const GpuBufferView& o, const GpuBufferView& dst, uint64_t n) const {
    LUMORA_VECTOR_OP(subtractLimit, ({*this, o, dst}), s.set.subtractArrays(g, b, *this, o, dst, c),
                     s.set.subtractArraysVec4(g, b, quarter(*this), quarter(o), quarter(dst), c));
}
void GpuBufferView::shrinkAboveThreshold(const GpuBufferView& o, const GpuBufferView& dst, float t,
                                         int32_t count) const {
    if (count <= 0) return;
    const uint64_t n = uint64_t(count);
    const float inverse = 1.0f / t;
    LUMORA_SCALAR_OP(shrinkLimit,
                     s.set.shrinkAboveThresholdArrays(g, b, *this, o, dst, inverse, c));
}
void GpuBufferView::clampedRamp(const GpuBufferView& source, const GpuBufferView& destination,
                                float q, float edge, uint64_t n) {
    source.scaleOffsetClamp(destination, 0.5f / (q * edge), (edge - 1.0f) * 0.5f / edge, 0.0f, 1.0f,
                            n);
}
#undef LUMORA_SCALAR_OP
#undef LUMORA_VECTOR_OP

// ---- Pyramid steps ----

void GpuBufferView::reduce2x2(const GpuBufferView& dst, int32_t width, int32_t height) const {
    const int32_t hw = width / 2;
    const int32_t hh = height / 2;
    if (hw <= 0 || hh <= 0) return;
    SlotContext s = slot();
    const LinearLaunch l = rowsLaunch(uint64_t(hw), uint64_t(hh), s.limits.reduceLimit);
    s.set.reduce2x2Mean(l.grid, l.block, *this, dst, width, height);
}

void GpuBufferView::expand2x(const GpuBufferView& dst, uint64_t width, int32_t height,
                             bool oddWidth, bool oddHeight) const {
    if (width == 0 || height <= 0) return;
    SlotContext s = slot();
    const LinearLaunch l = rowsLaunch(width, uint64_t(height), s.limits.expandLimit);
    s.set.expand2xBilinear(l.grid, l.block, *this, dst, launchCount(width), height,
                           oddWidth ? 1 : 0, oddHeight ? 1 : 0);
}

void GpuBufferView::expandIndexMap2x(const GpuBufferView& dst, uint64_t width, int32_t height,
                                     bool oddWidth, bool oddHeight) const {
    if (width == 0 || height <= 0) return;
    SlotContext s = slot();
    const LinearLaunch l = rowsLaunch(width, uint64_t(height), s.limits.expandIndexLimit);
    s.set.expandIndexMap2xUint8(l.grid, l.block, *this, dst, launchCount(width), height,
                                oddWidth ? 1 : 0, oddHeight ? 1 : 0);
}

void GpuBufferView::expandIndexMap2xNonGcn(const GpuBufferView& dst, uint64_t width, int32_t height,
                                           bool oddWidth, bool oddHeight) const {
    if (width == 0 || height <= 0) return;
    SlotContext s = slot();
    const LinearLaunch l = rowsLaunch(width, uint64_t(height), s.limits.expandIndexLimit);
    s.set.expandIndexMap2xInt32(l.grid, l.block, *this, dst, launchCount(width), height,
                                oddWidth ? 1 : 0, oddHeight ? 1 : 0);
}

// ---- Box and line means ----

void GpuBufferView::boxMeanColumns(const GpuBufferView& dst, uint64_t width, uint64_t height,
                                   int32_t radius) const {
    if (width == 0 || height == 0) return;
    SlotContext s = slot();
    const DeviceKernelLimits& L = s.limits;
    const int32_t w = launchCount(width);
    const int32_t h = launchCount(height);
    if (L.columnStrategy == 0) {
        const LinearLaunch l = rowsLaunch(width, height, L.boxColumnsLimit);
        s.set.boxMeanColumnsPlain(l.grid, l.block, *this, dst, w, h, radius);
        return;
    }
    const uint64_t rows = std::max<uint64_t>(1, L.rowsPerBlock);
    const LinearLaunch l = rowsLaunch(width, (height + rows - 1) / rows, L.boxColumnsLimit);
    const int32_t tileRows = int32_t(rows);
    if (L.columnStrategy == 1 || (L.columnStrategy == 3 && width % 4 != 0)) {
        s.set.boxMeanColumnsTiled(l.grid, l.block, *this, dst, w, h, tileRows, radius);
    } else if (L.columnStrategy == 3) {
        s.set.boxMeanColumnsTiledVec4(l.grid, l.block, quarter(*this), quarter(dst), w / 4, h,
                                      tileRows, radius);
    } else {
        s.set.boxMeanColumnsLocal(l.grid, l.block, *this, dst, w, h, tileRows, radius);
    }
}

void GpuBufferView::boxMeanRows(const GpuBufferView& dst, int64_t width, int32_t height,
                                uint64_t radius) const {
    if (width <= 0 || height <= 0) return;
    SlotContext s = slot();
    const DeviceKernelLimits& L = s.limits;
    const int32_t w = launchCount(uint64_t(width));
    const int32_t r = launchCount(radius);
    if (L.rowStrategy == 0 || (radius == 1 && L.rowStrategy != 1)) {
        const LinearLaunch l = rowsLaunch(uint64_t(width), uint64_t(height), L.boxRowsLimit);
        if (L.rowStrategy == 0) {
            s.set.boxMeanRowsPlain(l.grid, l.block, *this, dst, w, height, r);
        } else {
            s.set.boxMeanRowsRadius1(l.grid, l.block, *this, dst, w, height);
        }
        return;
    }
    const uint64_t t = std::min<uint64_t>(uint64_t(width), L.boxRowsLocalLimit);
    LinearLaunch l;
    l.block.x = uint32_t(std::max<uint64_t>(t, (t + 2 * radius + 1) >> 1));
    l.grid.x = gridCount((uint64_t(width) + l.block.x - 1) / l.block.x);
    l.grid.y = groupRows(uint64_t(height));
    s.set.boxMeanRowsLocal(l.grid, l.block, *this, dst, w, height, r);
}

LineStep lineStepForAngle(float angle) {
    const float quarterPi = float(M_PI / 4);
    const float halfPi = float(M_PI / 2);
    const float threeQuarterPi = float(3 * M_PI / 4);
    const float slope = std::tan(angle);
    if (angle <= quarterPi) return {int32_t(1.0f / slope), 1};
    if (angle < halfPi) return {1, int32_t(slope)};
    if (angle <= threeQuarterPi) return {-1, -int32_t(slope)};
    return {int32_t(1.0f / slope), 1};
}

void directionalBoxMean(float angle, const GpuBufferView* src, const GpuBufferView* dst,
                        uint64_t width, uint64_t height, int64_t radius) {
    if (width == 0 || height == 0) return;
    if (angle == 0.0f) {
        src->boxMeanRows(*dst, int64_t(width), launchCount(height), uint64_t(radius));
        return;
    }
    if (angle == float(M_PI / 2)) {
        src->boxMeanColumns(*dst, width, height, launchCount(uint64_t(radius)));
        return;
    }
    SlotContext s = slot();
    const DeviceKernelLimits& L = s.limits;
    const int32_t w = launchCount(width);
    const int32_t h = launchCount(height);
    const int32_t r = launchCount(uint64_t(radius));
    const float slope = std::tan(angle);
    const int64_t pixels = int64_t(width * height);
    if (pixels <= int64_t(L.smallImagePixels) ||
        (pixels <= int64_t(L.mediumImagePixels) && radius <= 2)) {
        const LinearLaunch l = rowsLaunch(width, height, L.lineMeanLimit);
        s.set.lineMeanAtAngle(l.grid, l.block, *src, *dst, w, h, r, slope);
        return;
    }
    const LineStep step = lineStepForAngle(angle);
    const int32_t adx = std::abs(step.dx);
    const int32_t tileRows = int32_t(L.lineStepTile);
    // A step wider than the tile leaves no rows per tile: the kernel cannot run it.
    if (adx == 0 || adx > tileRows) refuse(gekNotSupported);
    const int32_t limit = int32_t(L.lineMeanSteppedLimit);
    LinearLaunch l;
    l.block.x = uint32_t(std::max(1, std::min(limit, w)));
    const int32_t bx = int32_t(l.block.x);
    l.grid.x = uint32_t((w / adx + bx - 1) / bx + 1);
    const int32_t rowsPerTile = tileRows / adx;
    l.grid.y = groupRows(uint64_t((h + rowsPerTile - 1) / rowsPerTile));
    s.set.lineMeanAtAngleStepped(l.grid, l.block, *src, *dst, w, h, r, step.dx, step.dy, limit,
                                 tileRows);
}

// ---- Plane selection ----

void GpuBufferView::maxOverPlanes(const GpuBufferView& map, const GpuBufferView& max, uint64_t n,
                                  int32_t stride, int32_t count) const {
    SlotContext s = slot();
    linearOp(s, n, s.limits.maxIndexLimit, [&](KernelDim3 g, KernelDim3 b, int32_t c) {
        s.set.maxOverPlanesUint8Index(g, b, *this, map, max, c, stride, count);
    });
}
void GpuBufferView::maxOverPlanesNonGcn(const GpuBufferView& map, const GpuBufferView& max,
                                        uint64_t n, int32_t stride, int32_t count) const {
    SlotContext s = slot();
    linearOp(s, n, s.limits.maxIndexLimit, [&](KernelDim3 g, KernelDim3 b, int32_t c) {
        s.set.maxOverPlanesInt32Index(g, b, *this, map, max, c, stride, count);
    });
}
void GpuBufferView::gatherByIndex(const GpuBufferView& planes, const GpuBufferView& out,
                                  int32_t stride, uint64_t n) const {
    SlotContext s = slot();
    linearOp(s, n, s.limits.gatherLimit, [&](KernelDim3 g, KernelDim3 b, int32_t c) {
        s.set.gatherByUint8Index(g, b, *this, planes, out, stride, c);
    });
}
void GpuBufferView::gatherByIndexNonGcn(const GpuBufferView& planes, const GpuBufferView& out,
                                        int32_t stride, uint64_t n) const {
    SlotContext s = slot();
    linearOp(s, n, s.limits.gatherLimit, [&](KernelDim3 g, KernelDim3 b, int32_t c) {
        s.set.gatherByInt32Index(g, b, *this, planes, out, stride, c);
    });
}
void GpuBufferView::mergeCoarserChoice(const GpuBufferView& weight, const GpuBufferView& map,
                                       const GpuBufferView& max, const GpuBufferView& planes,
                                       int32_t stride, uint64_t n) const {
    SlotContext s = slot();
    linearOp(s, n, s.limits.coarserChoiceLimit, [&](KernelDim3 g, KernelDim3 b, int32_t c) {
        s.set.mergeCoarserChoiceUint8Index(g, b, *this, weight, map, max, planes, stride, c);
    });
}
void GpuBufferView::mergeCoarserChoiceNonGcn(const GpuBufferView& weight, const GpuBufferView& map,
                                             const GpuBufferView& max, const GpuBufferView& planes,
                                             int32_t stride, uint64_t n) const {
    SlotContext s = slot();
    linearOp(s, n, s.limits.coarserChoiceLimit, [&](KernelDim3 g, KernelDim3 b, int32_t c) {
        s.set.mergeCoarserChoiceInt32Index(g, b, *this, weight, map, max, planes, stride, c);
    });
}

// ---- Transfers ----

namespace {

// Repacks rows of rowBytes bytes from one row stride to another, where the
// interface copies no rectangles.
void copyRows(const void* src, uint64_t srcPitch, void* dst, uint64_t dstPitch, uint64_t rowBytes,
              uint64_t rows) {
    for (uint64_t r = 0; r < rows; ++r) {
        std::memcpy(static_cast<uint8_t*>(dst) + r * dstPitch,
                    static_cast<const uint8_t*>(src) + r * srcPitch, rowBytes);
    }
}

uint32_t copyBytes(uint64_t bytes) {
    if (bytes > 0xFFFFFFFFull) refuse(gekNotSupported);
    return uint32_t(bytes);
}

uint64_t byteOffsetOf(const GpuBufferView& view) {
    if (view.elementOffset < 0) refuse(gekNotSupported);
    return uint64_t(view.elementOffset) * sizeof(float);
}

// Copies a host plane (rows pitch bytes apart) packed into the device
// buffer at a byte offset: one copy when packed, a rectangle when the API
// offers it, else repacked through the scratch buffer.
void copyPlaneToDevice(GPUApi& api, const void* src, SampleType type, uint64_t pitch, void* scratch,
                       uint64_t buffer, uint64_t deviceOffset, uint64_t width, uint64_t height) {
    const uint64_t rowBytes = width * uint64_t(bytesPerSampleTable[type]);
    if (pitch == rowBytes) {
        api.memcpyHtoD(src, buffer, copyBytes(rowBytes * height), deviceOffset);
    } else if (api.getHtoDRectSupported()) {
        api.memcpyHtoDRect(src, 0, 0, pitch, buffer, deviceOffset, 0, rowBytes, rowBytes, height);
    } else {
        copyRows(src, pitch, scratch, rowBytes, rowBytes, height);
        api.memcpyHtoD(scratch, buffer, copyBytes(rowBytes * height), deviceOffset);
    }
}

// The four-samples-per-item conversion of raw samples at the start of a
// buffer into a float plane.
void convertRawToFloat(SlotContext& s, uint64_t raw, SampleType type, const GpuBufferView& dst,
                       uint64_t n) {
    const GpuBufferView target = quarterAligned(dst);
    linearOp(s, (n + 3) / 4, s.limits.sampleConversionLimit,
             [&](KernelDim3 g, KernelDim3 b, int32_t c) {
                 if (type == stUInt8) {
                     s.set.convertUint8x4ToFloat4(g, b, {raw, 0}, target, c);
                 } else {
                     s.set.convertUint16x4ToFloat4(g, b, {raw, 0}, target, c);
                 }
             });
}

// Converts a float plane of c x d samples into the staging buffer (the
// source itself for float samples, whose offset then applies to the copy).
void convertForDownload(SlotContext& s, const GpuBufferView& src, uint64_t staging,
                        uint64_t ditherBuffer, SampleType type, uint64_t c, uint64_t d,
                        bool dither) {
    if (type == stFloat) return;
    if (dither) {
        const LinearLaunch l = linearLaunch((c * d + 3) / 4, s.limits.sampleConversionLimit);
        const int32_t w = launchCount(c);
        const int32_t h = launchCount(d);
        if (type == stUInt8) {
            s.set.convertFloatToUint8Dithered(l.grid, l.block, src, {staging, 0}, ditherBuffer, w,
                                              h);
        } else {
            s.set.convertFloatToUint16Dithered(l.grid, l.block, src, {staging, 0}, ditherBuffer, w,
                                               h);
        }
        return;
    }
    const GpuBufferView from = quarterAligned(src);
    linearOp(s, (c * d + 3) / 4, s.limits.sampleConversionLimit,
             [&](KernelDim3 g, KernelDim3 b, int32_t n) {
                 if (type == stUInt8) {
                     s.set.convertFloat4ToUint8x4(g, b, from, {staging, 0}, n);
                 } else {
                     s.set.convertFloat4ToUint16x4(g, b, from, {staging, 0}, n);
                 }
             });
}

void checkType(SampleType type) {
    if (!isValidSampleType(type)) refuse(gekNotSupported);
}

}  // namespace

void uploadPlaneAsFloat(const void* src, SampleType type, uint64_t pitch, void* hostScratch,
                        const GpuBufferView* staging, const GpuBufferView* dst, uint64_t width,
                        uint64_t height) {
    checkType(type);
    if (width == 0 || height == 0) return;
    SlotContext s = slot();
    if (type == stFloat) {
        copyPlaneToDevice(s.api(), src, type, pitch, hostScratch, dst->buffer, byteOffsetOf(*dst),
                          width, height);
        return;
    }
    quarterAligned(*dst);  // refused before anything is queued
    copyPlaneToDevice(s.api(), src, type, pitch, hostScratch, staging->buffer, 0, width, height);
    convertRawToFloat(s, staging->buffer, type, *dst, width * height);
}

void uploadPlanes(const void* src0, const void* src1, const void* src2, uint64_t byteOffset,
                  SampleType type, uint64_t pitch, void* hostScratch, const GpuBufferView* staging,
                  const GpuBufferView* dst0, const GpuBufferView* dst1, const GpuBufferView* dst2,
                  uint64_t width, uint64_t height) {
    const void* sources[3] = {src0, src1, src2};
    const GpuBufferView* targets[3] = {dst0, dst1, dst2};
    for (int k = 0; k < 3; ++k) {
        uploadPlaneAsFloat(static_cast<const uint8_t*>(sources[k]) + byteOffset, type, pitch,
                           hostScratch, staging, targets[k], width, height);
    }
}

void uploadPlaneRaw(const void* src, SampleType type, uint64_t pitch, void* hostScratch,
                    uint64_t deviceBuffer, uint64_t width, uint64_t height) {
    checkType(type);
    if (width == 0 || height == 0) return;
    SlotContext s = slot();
    copyPlaneToDevice(s.api(), src, type, pitch, hostScratch, deviceBuffer, 0, width, height);
}

void uploadPlanesRaw(const void* src0, const void* src1, const void* src2, uint64_t byteOffset,
                     SampleType type, uint64_t pitch, void* hostScratch, uint64_t deviceBuffer0,
                     uint64_t deviceBuffer1, uint64_t deviceBuffer2, uint64_t width,
                     uint64_t height) {
    const void* sources[3] = {src0, src1, src2};
    const uint64_t targets[3] = {deviceBuffer0, deviceBuffer1, deviceBuffer2};
    for (int k = 0; k < 3; ++k) {
        uploadPlaneRaw(static_cast<const uint8_t*>(sources[k]) + byteOffset, type, pitch,
                       hostScratch, targets[k], width, height);
    }
}

void convertPlanesToFloat(uint64_t raw0, uint64_t raw1, uint64_t raw2, SampleType type,
                          const GpuBufferView* dst0, const GpuBufferView* dst1,
                          const GpuBufferView* dst2, uint64_t n) {
    checkType(type);
    if (n == 0) return;
    SlotContext s = slot();
    const uint64_t raws[3] = {raw0, raw1, raw2};
    const GpuBufferView* targets[3] = {dst0, dst1, dst2};
    if (type != stFloat) {
        for (const GpuBufferView* target : targets) quarterAligned(*target);
        for (int k = 0; k < 3; ++k) convertRawToFloat(s, raws[k], type, *targets[k], n);
        return;
    }
    const bool wholeBuffers =
        dst0->elementOffset == 0 && dst1->elementOffset == 0 && dst2->elementOffset == 0;
    if (wholeBuffers) {
        for (int k = 0; k < 3; ++k)
            s.api().memcpyDtoD(raws[k], targets[k]->buffer, copyBytes(4 * n));
        return;
    }
    // A buffer-to-buffer copy has no destination offset: sub-views are
    // written by the plane-copy kernel instead.
    GpuBufferView{raw0, 0}.copyThreePlanes({raw1, 0}, {raw2, 0}, *dst0, *dst1, *dst2, n);
}

void GpuBufferView::downloadConverted(const GpuBufferView* staging, uint64_t ditherBuffer,
                                      void* hostDst, SampleType type, uint64_t width,
                                      uint64_t height, bool dither) const {
    checkType(type);
    if (width == 0 || height == 0) return;
    SlotContext s = slot();
    convertForDownload(s, *this, staging->buffer, ditherBuffer, type, width, height, dither);
    const uint64_t bytes = width * height * uint64_t(bytesPerSampleTable[type]);
    if (type == stFloat) {
        s.api().memcpyDtoH(buffer, hostDst, copyBytes(bytes), byteOffsetOf(*this));
    } else {
        s.api().memcpyDtoH(staging->buffer, hostDst, copyBytes(bytes), 0);
    }
}

void GpuBufferView::downloadToImage(uint64_t x0, uint64_t y0, uint64_t planeWidth,
                                    uint64_t planeHeight, void* hostScratch,
                                    const uint64_t* stagingBuffer, void* hostDst, SampleType type,
                                    uint64_t dstPitch, uint64_t width, uint64_t height,
                                    uint64_t ditherBuffer, bool dither) const {
    checkType(type);
    if (width == 0 || height == 0) return;
    // A window outside the plane would read past it.
    if (x0 + width > planeWidth || y0 + height > planeHeight) refuse(gekNotSupported);
    SlotContext s = slot();
    const uint64_t bps = uint64_t(bytesPerSampleTable[type]);
    convertForDownload(s, *this, *stagingBuffer, ditherBuffer, type, planeWidth, planeHeight,
                       dither);
    const uint64_t base = type == stFloat ? buffer : *stagingBuffer;
    const uint64_t baseOffset = type == stFloat ? byteOffsetOf(*this) : 0;
    const uint64_t windowOffset = baseOffset + (x0 + y0 * planeWidth) * bps;
    if (width == planeWidth && dstPitch == width * bps) {
        s.api().memcpyDtoH(base, hostDst, copyBytes(width * height * bps), windowOffset);
    } else if (s.api().getDtoHRectSupported()) {
        s.api().memcpyDtoHRect(base, baseOffset + x0 * bps, y0, planeWidth * bps, hostDst, 0, 0,
                               dstPitch, width * bps, height);
    } else {
        s.api().memcpyDtoH(base, hostScratch, copyBytes(planeWidth * planeHeight * bps),
                           baseOffset);
        copyRows(static_cast<uint8_t*>(hostScratch) + (x0 + y0 * planeWidth) * bps,
                 planeWidth * bps, hostDst, dstPitch, width * bps, height);
    }
}

}  // namespace lumora
