#pragma once

#include <cstdint>

#include "gpu/GpuBufferView.h"
#include "gpu/kernels/KernelCatalog.h"

namespace lumora {

// The filter kernels of one driver interface, in slot order: slots 0 to 61
// launch one kernel each on the calling thread's stream or queue (grid and
// block first, then the kernel's arguments; a GpuBufferView is the buffer and
// its element offset), slot 62 gives the thread's per-kernel work-group
// limits and slot 63 uploads a noise table. Every operation throws GPUError
// on failure; kFilterKernels names the kernels and their local memory.
class FilterKernelSet {
public:
    using Dim = KernelDim3;
    using View = GpuBufferView;

    virtual ~FilterKernelSet() = default;

    // Buffer clear, in 16-byte and 4-byte elements.
    virtual void zeroFillInt4(Dim grid, Dim block, View dst, int32_t n) = 0;
    virtual void zeroFillInt(Dim grid, Dim block, View dst, int32_t n) = 0;
    // Sample conversions; n groups of four samples (slots 2 to 5).
    virtual void convertUint8x4ToFloat4(Dim grid, Dim block, View src, View dst, int32_t n) = 0;
    virtual void convertUint16x4ToFloat4(Dim grid, Dim block, View src, View dst, int32_t n) = 0;
    virtual void convertFloat4ToUint8x4(Dim grid, Dim block, View src, View dst, int32_t n) = 0;
    virtual void convertFloat4ToUint16x4(Dim grid, Dim block, View src, View dst, int32_t n) = 0;
    virtual void convertFloatToUint8Dithered(Dim grid, Dim block, View src, View dst,
                                             uint64_t dither, int32_t width, int32_t height) = 0;
    virtual void convertFloatToUint16Dithered(Dim grid, Dim block, View src, View dst,
                                              uint64_t dither, int32_t width, int32_t height) = 0;
    // Colour models.
    virtual void copyPlanes(Dim grid, Dim block, View a, View b, View c, View x, View y, View z,
                            int32_t n) = 0;
    virtual void rgbToLumaChroma601Planes(Dim grid, Dim block, View r, View g, View b, View y,
                                          View c1, View c2, int32_t n) = 0;
    virtual void rgbToLuma601Plane(Dim grid, Dim block, View r, View g, View b, View y,
                                   int32_t n) = 0;
    virtual void lumaChroma601ToRgbPlanes(Dim grid, Dim block, View y, View c1, View c2, View r,
                                          View g, View b, int32_t n) = 0;
    virtual void rgbToMeanChromaPlanes(Dim grid, Dim block, View r, View g, View b, View y, View c1,
                                       View c2, int32_t n) = 0;
    virtual void rgbToMeanPlane(Dim grid, Dim block, View r, View g, View b, View y, int32_t n) = 0;
    virtual void meanChromaToRgbPlanes(Dim grid, Dim block, View y, View c1, View c2, View r,
                                       View g, View b, int32_t n) = 0;
    // Noise maps from the three uploaded tables; f holds the nine weights.
    virtual void computeNoiseMaps(Dim grid, Dim block, View s0, View s1, View s2, View m0, View m1,
                                  View m2, const float f[9], int32_t row, int32_t n) = 0;
    // Element-wise arithmetic; the Vec4 forms count float4 elements.
    virtual void absArray(Dim grid, Dim block, View src, View dst, int32_t n) = 0;
    virtual void addArrays(Dim grid, Dim block, View a, View b, View dst, int32_t n) = 0;
    virtual void addArraysVec4(Dim grid, Dim block, View a, View b, View dst, int32_t n) = 0;
    virtual void addScaledArrays(Dim grid, Dim block, View a, View b, View dst, float c,
                                 int32_t n) = 0;
    virtual void addScaledArraysVec4(Dim grid, Dim block, View a, View b, View dst, float c,
                                     int32_t n) = 0;
    virtual void divideArraysRegularized(Dim grid, Dim block, View a, View b, View dst, float eps,
                                         int32_t n) = 0;
    virtual void divideArraysRegularizedVec4(Dim grid, Dim block, View a, View b, View dst,
                                             float eps, int32_t n) = 0;
    virtual void fillArray(Dim grid, Dim block, View dst, float value, int32_t n) = 0;
    virtual void fillArrayVec4(Dim grid, Dim block, View dst, float value, int32_t n) = 0;
    virtual void reciprocalSqrtAbsArray(Dim grid, Dim block, View src, View dst, int32_t n) = 0;
    virtual void scaleOffsetArray(Dim grid, Dim block, View src, View dst, float a, float b,
                                  int32_t n) = 0;
    virtual void scaleOffsetArrayVec4(Dim grid, Dim block, View src, View dst, float a, float b,
                                      int32_t n) = 0;
    virtual void multiplyAddArrays(Dim grid, Dim block, View a, View b, View c, View dst,
                                   int32_t n) = 0;
    virtual void multiplyAddArraysVec4(Dim grid, Dim block, View a, View b, View c, View dst,
                                       int32_t n) = 0;
    virtual void scaleArray(Dim grid, Dim block, View src, View dst, float c, int32_t n) = 0;
    virtual void scaleArrayVec4(Dim grid, Dim block, View src, View dst, float c, int32_t n) = 0;
    virtual void multiplyArrays(Dim grid, Dim block, View a, View b, View dst, int32_t n) = 0;
    virtual void multiplyArraysVec4(Dim grid, Dim block, View a, View b, View dst, int32_t n) = 0;
    virtual void sqrtAbsArray(Dim grid, Dim block, View src, View dst, int32_t n) = 0;
    virtual void scaledSqrtAbsArray(Dim grid, Dim block, View src, View dst, float c,
                                    int32_t n) = 0;
    virtual void reciprocalArray(Dim grid, Dim block, View src, View dst, int32_t n) = 0;
    virtual void scaleOffsetClampArray(Dim grid, Dim block, View src, View dst, float a, float b,
                                       float lo, float hi, int32_t n) = 0;
    virtual void squareArray(Dim grid, Dim block, View src, View dst, int32_t n) = 0;
    virtual void subtractArrays(Dim grid, Dim block, View a, View b, View dst, int32_t n) = 0;
    virtual void subtractArraysVec4(Dim grid, Dim block, View a, View b, View dst, int32_t n) = 0;
    virtual void shrinkAboveThresholdArrays(Dim grid, Dim block, View a, View b, View dst, float k,
                                            int32_t n) = 0;
    virtual void combineArraysWithScalar(Dim grid, Dim block, View a, View b, View dst, float c,
                                         int32_t n) = 0;
    // Pyramid steps.
    virtual void reduce2x2Mean(Dim grid, Dim block, View src, View dst, int32_t width,
                               int32_t height) = 0;
    virtual void expand2xBilinear(Dim grid, Dim block, View src, View dst, int32_t width,
                                  int32_t height, int32_t oddWidth, int32_t oddHeight) = 0;
    virtual void expandIndexMap2xUint8(Dim grid, Dim block, View src, View dst, int32_t width,
                                       int32_t height, int32_t oddWidth, int32_t oddHeight) = 0;
    virtual void expandIndexMap2xInt32(Dim grid, Dim block, View src, View dst, int32_t width,
                                       int32_t height, int32_t oddWidth, int32_t oddHeight) = 0;
    // Box means along columns and rows.
    virtual void boxMeanColumnsPlain(Dim grid, Dim block, View src, View dst, int32_t width,
                                     int32_t height, int32_t radius) = 0;
    virtual void boxMeanColumnsTiled(Dim grid, Dim block, View src, View dst, int32_t width,
                                     int32_t height, int32_t tileRows, int32_t radius) = 0;
    virtual void boxMeanColumnsTiledVec4(Dim grid, Dim block, View src, View dst, int32_t width4,
                                         int32_t height, int32_t tileRows, int32_t radius) = 0;
    virtual void boxMeanColumnsLocal(Dim grid, Dim block, View src, View dst, int32_t width,
                                     int32_t height, int32_t tileRows, int32_t radius) = 0;
    virtual void boxMeanRowsPlain(Dim grid, Dim block, View src, View dst, int32_t width,
                                  int32_t height, int32_t radius) = 0;
    virtual void boxMeanRowsLocal(Dim grid, Dim block, View src, View dst, int32_t width,
                                  int32_t height, int32_t radius) = 0;
    virtual void boxMeanRowsRadius1(Dim grid, Dim block, View src, View dst, int32_t width,
                                    int32_t height) = 0;
    // Line means at an angle: by slope, or by integer steps.
    virtual void lineMeanAtAngle(Dim grid, Dim block, View src, View dst, int32_t width,
                                 int32_t height, int32_t radius, float slope) = 0;
    virtual void lineMeanAtAngleStepped(Dim grid, Dim block, View src, View dst, int32_t width,
                                        int32_t height, int32_t radius, int32_t stepX,
                                        int32_t stepY, int32_t groupLimit, int32_t tileRows) = 0;
    // Plane selection with 8-bit and 32-bit index maps.
    virtual void maxOverPlanesUint8Index(Dim grid, Dim block, View planes, View index, View maximum,
                                         int32_t n, int32_t stride, int32_t count) = 0;
    virtual void maxOverPlanesInt32Index(Dim grid, Dim block, View planes, View index, View maximum,
                                         int32_t n, int32_t stride, int32_t count) = 0;
    virtual void gatherByUint8Index(Dim grid, Dim block, View index, View planes, View dst,
                                    int32_t stride, int32_t n) = 0;
    virtual void gatherByInt32Index(Dim grid, Dim block, View index, View planes, View dst,
                                    int32_t stride, int32_t n) = 0;
    virtual void mergeCoarserChoiceUint8Index(Dim grid, Dim block, View coarse, View weight,
                                              View index, View maximum, View planes, int32_t stride,
                                              int32_t n) = 0;
    virtual void mergeCoarserChoiceInt32Index(Dim grid, Dim block, View coarse, View weight,
                                              View index, View maximum, View planes, int32_t stride,
                                              int32_t n) = 0;

    // The calling thread's 62 work-group limits in slot order.
    virtual const uint64_t* maxWorkGroupSize() = 0;
    // Copies bytes (at most kNoiseTableBytes) into noise table k (0..2) of the
    // calling thread's context, ahead of later launches on its stream.
    virtual void uploadConstantTable(const void* data, int32_t k, uint64_t bytes) = 0;
};

// Capacity of boxMeanRowsLocal's work-group tile, in floats.
constexpr int64_t kRowMeanTileFloats = 1032;

// Work-group width of a boxMeanRowsLocal launch over rows of `width` samples
// with the given radius and block limit: max(e, (e + 2r + 1) / 2) with e =
// min(width, limit). 0 when that width exceeds the limit or its segment with
// the radius on both sides exceeds the tile: the caller then launches
// boxMeanRowsPlain, which has no such bound.
uint32_t rowMeanLocalBlockWidth(int64_t width, int64_t radius, uint64_t limit);

}  // namespace lumora
