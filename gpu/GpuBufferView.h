#pragma once

#include <cstdint>

#include "engine/foundation/DeviceMemory.h"
#include "engine/foundation/SampleType.h"

namespace lumora {

// A part of a device buffer (the buffer's handle, CUDA device address or
// OpenCL buffer, and an offset in elements) with its operations.
//
// The member operations queue one kernel (or copy) of the calling thread's
// GPU slot on its stream and return without waiting; the receiver is the
// first source and the destination comes last. They need a GPU slot on the
// calling thread and throw GPUError when a launch or copy fails. Counts n
// are element counts; widths and heights are in pixels.
struct GpuBufferView : DeviceBufferRef {
    // Colour models over three planes (this is s0): d_k from s0, s1, s2.
    void copyThreePlanes(const GpuBufferView& s1, const GpuBufferView& s2, const GpuBufferView& d0,
                         const GpuBufferView& d1, const GpuBufferView& d2, uint64_t n) const;
    void rgbToLumaColourDifference(const GpuBufferView& s1, const GpuBufferView& s2,
                                   const GpuBufferView& d0, const GpuBufferView& d1,
                                   const GpuBufferView& d2, uint64_t n) const;
    void lumaColourDifferenceToRgb(const GpuBufferView& s1, const GpuBufferView& s2,
                                   const GpuBufferView& d0, const GpuBufferView& d1,
                                   const GpuBufferView& d2, uint64_t n) const;
    void rgbToAverageColourDifference(const GpuBufferView& s1, const GpuBufferView& s2,
                                      const GpuBufferView& d0, const GpuBufferView& d1,
                                      const GpuBufferView& d2, uint64_t n) const;
    void averageColourDifferenceToRgb(const GpuBufferView& s1, const GpuBufferView& s2,
                                      const GpuBufferView& d0, const GpuBufferView& d1,
                                      const GpuBufferView& d2, uint64_t n) const;

    // Noise maps of three planes with the nine weights f and the table row.
    void buildNoiseMaps(const GpuBufferView& s1, const GpuBufferView& s2, const GpuBufferView& d0,
                        const GpuBufferView& d1, const GpuBufferView& d2, const float f[9],
                        int32_t row, uint64_t n) const;

    // Element-wise arithmetic.
    void absoluteValue(const GpuBufferView& dst, uint64_t n) const;
    void add(const GpuBufferView& b, const GpuBufferView& dst, uint64_t n) const;
    void addScaled(const GpuBufferView& b, const GpuBufferView& dst, float c, uint64_t n) const;
    void divideRegularized(const GpuBufferView& b, const GpuBufferView& dst, float eps,
                           uint64_t n) const;
    void fill(float value, uint64_t n) const;
    void reciprocalSqrtAbs(const GpuBufferView& dst, uint64_t n) const;
    void scaleAndOffset(const GpuBufferView& dst, float a, float b, uint64_t n) const;
    void multiplyAdd(const GpuBufferView& b, const GpuBufferView& c, const GpuBufferView& dst,
                     uint64_t n) const;
    void scale(const GpuBufferView& dst, float c, uint64_t n) const;
    void multiply(const GpuBufferView& b, const GpuBufferView& dst, uint64_t n) const;
    void scaledSqrtAbs(const GpuBufferView& dst, float c, uint64_t n) const;
    void sqrtAbs(const GpuBufferView& dst, uint64_t n) const;
    void reciprocal(const GpuBufferView& dst, uint64_t n) const;
    void scaleOffsetClamp(const GpuBufferView& dst, float a, float b, float lo, float hi,
                          uint64_t n) const;
    void square(const GpuBufferView& dst, uint64_t n) const;
    void subtract(const GpuBufferView& b, const GpuBufferView& dst, uint64_t n) const;
    void shrinkAboveThreshold(const GpuBufferView& b, const GpuBufferView& dst, float t,
                              int32_t n) const;
    // The ramp clamp(2.5 - 2 x / q, 0, 1) with edge -0.25 (1 up to 0.75 q, 0
    // from 1.25 q on) through scaleOffsetClamp: scale 0.5 / (q edge), offset
    // (edge - 1) 0.5 / edge.
    static void clampedRamp(const GpuBufferView& source, const GpuBufferView& destination, float q,
                            float edge, uint64_t n);

    // Pyramid steps.
    void reduce2x2(const GpuBufferView& dst, int32_t width, int32_t height) const;
    void expand2x(const GpuBufferView& dst, uint64_t width, int32_t height, bool oddWidth,
                  bool oddHeight) const;
    void expandIndexMap2x(const GpuBufferView& dst, uint64_t width, int32_t height, bool oddWidth,
                          bool oddHeight) const;
    void expandIndexMap2xNonGcn(const GpuBufferView& dst, uint64_t width, int32_t height,
                                bool oddWidth, bool oddHeight) const;

    // Box means of 2r + 1 samples with mirrored borders.
    void boxMeanColumns(const GpuBufferView& dst, uint64_t width, uint64_t height,
                        int32_t radius) const;
    void boxMeanRows(const GpuBufferView& dst, int64_t width, int32_t height,
                     uint64_t radius) const;

    // Plane selection over a stack of count planes stride elements apart.
    void maxOverPlanes(const GpuBufferView& map, const GpuBufferView& max, uint64_t n,
                       int32_t stride, int32_t count) const;
    void maxOverPlanesNonGcn(const GpuBufferView& map, const GpuBufferView& max, uint64_t n,
                             int32_t stride, int32_t count) const;
    void gatherByIndex(const GpuBufferView& planes, const GpuBufferView& out, int32_t stride,
                       uint64_t n) const;
    void gatherByIndexNonGcn(const GpuBufferView& planes, const GpuBufferView& out, int32_t stride,
                             uint64_t n) const;
    void mergeCoarserChoice(const GpuBufferView& weight, const GpuBufferView& map,
                            const GpuBufferView& max, const GpuBufferView& planes, int32_t stride,
                            uint64_t n) const;
    void mergeCoarserChoiceNonGcn(const GpuBufferView& weight, const GpuBufferView& map,
                                  const GpuBufferView& max, const GpuBufferView& planes,
                                  int32_t stride, uint64_t n) const;

    // Downloads: this float plane of width x height converted to the sample
    // type (through the staging buffer) and copied whole, packed, to hostDst.
    void downloadConverted(const GpuBufferView* staging, uint64_t ditherBuffer, void* hostDst,
                           SampleType type, uint64_t width, uint64_t height, bool dither) const;
    // This float plane of planeWidth x planeHeight converted to the sample
    // type; its window of width x height at (x0, y0) goes to hostDst with row
    // stride dstPitch.
    void downloadToImage(uint64_t x0, uint64_t y0, uint64_t planeWidth, uint64_t planeHeight,
                         void* hostScratch, const uint64_t* stagingBuffer, void* hostDst,
                         SampleType type, uint64_t dstPitch, uint64_t width, uint64_t height,
                         uint64_t ditherBuffer, bool dither) const;

    // Motion search: fills the border of this level plane (see MotionLaunches.h).
    void mirrorMotionLevelBorder(int32_t width, int32_t height, int32_t stride,
                                 int32_t border) const;
    // The errors of the four candidate vectors; this is the neighbour level.
    void motionSearchCandidateSads(const GpuBufferView& current, int32_t width, int32_t stride,
                                   int32_t height, uint64_t vectorX, uint64_t vectorY,
                                   uint64_t candidateX, uint64_t candidateY, int32_t levelOffset,
                                   int32_t n, uint64_t blockX, uint64_t blockY,
                                   uint64_t neighbourSads) const;
};

}  // namespace lumora
