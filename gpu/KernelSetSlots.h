#pragma once

#include <cstdint>

#include "gpu/FilterKernelSet.h"
#include "gpu/GpuBufferView.h"
#include "gpu/MotionKernelSet.h"

namespace lumora {

// One kernel argument as the kernel receives it: the address of the value the
// caller passed and its size in bytes.
struct KernelArgument {
    const void* value;
    uint32_t size;
};

// The kernel arguments of one launch in the kernel's order. A view is two
// arguments (buffer, then element offset), a bare buffer one of 8 bytes,
// integers and floats one of 4 bytes, the nine weights of computeNoiseMaps
// nine floats. The addresses are those of the launch operation's own
// parameters, valid until it returns.
class KernelArgumentList {
public:
    static constexpr int kCapacity = 32;

    template <class... A>
    explicit KernelArgumentList(const A&... arguments) {
        (append(arguments), ...);
    }

    int count() const { return count_; }
    const KernelArgument& operator[](int i) const { return items_[i]; }
    void add(const void* value, uint32_t size) { items_[count_++] = {value, size}; }

private:
    void append(const GpuBufferView& view) {
        add(&view.buffer, sizeof view.buffer);
        add(&view.elementOffset, sizeof view.elementOffset);
    }
    void append(const uint64_t& buffer) { add(&buffer, sizeof buffer); }
    void append(const int32_t& value) { add(&value, sizeof value); }
    void append(const float& value) { add(&value, sizeof value); }
    void append(const float* const& weights) {
        for (int i = 0; i < 9; ++i) add(weights + i, sizeof(float));
    }

    KernelArgument items_[kCapacity];
    int count_ = 0;
};

// "<class>::<operation>", the name under which a kernel set reports a
// failure, in the caller's buffer.
constexpr int kOperationNameSize = 96;
const char* kernelSetOperationName(const char* className, const char* operation,
                                   char (&buffer)[kOperationNameSize]);

// The 62 launch operations of FilterKernelSet, each forwarding its slot number,
// grid, block and arguments to Derived::launch(slot, grid, block, args...).
template <class Derived>
class FilterKernelSlots : public FilterKernelSet {
public:
    void zeroFillInt4(Dim grid, Dim block, View dst, int32_t n) final {
        self().launch(0, grid, block, dst, n);
    }
    void zeroFillInt(Dim grid, Dim block, View dst, int32_t n) final {
        self().launch(1, grid, block, dst, n);
    }
    void convertUint8x4ToFloat4(Dim grid, Dim block, View src, View dst, int32_t n) final {
        self().launch(2, grid, block, src, dst, n);
    }
    void convertUint16x4ToFloat4(Dim grid, Dim block, View src, View dst, int32_t n) final {
        self().launch(3, grid, block, src, dst, n);
    }
    void convertFloat4ToUint8x4(Dim grid, Dim block, View src, View dst, int32_t n) final {
        self().launch(4, grid, block, src, dst, n);
    }
    void convertFloat4ToUint16x4(Dim grid, Dim block, View src, View dst, int32_t n) final {
        self().launch(5, grid, block, src, dst, n);
    }
    void convertFloatToUint8Dithered(Dim grid, Dim block, View src, View dst, uint64_t dither,
                                     int32_t width, int32_t height) final {
        self().launch(6, grid, block, src, dst, dither, width, height);
    }
    void convertFloatToUint16Dithered(Dim grid, Dim block, View src, View dst, uint64_t dither,
                                      int32_t width, int32_t height) final {
        self().launch(7, grid, block, src, dst, dither, width, height);
    }
    void copyPlanes(Dim grid, Dim block, View a, View b, View c, View x, View y, View z,
                    int32_t n) final {
        self().launch(8, grid, block, a, b, c, x, y, z, n);
    }
    void rgbToLumaChroma601Planes(Dim grid, Dim block, View r, View g, View b, View y, View c1,
                                  View c2, int32_t n) final {
        self().launch(9, grid, block, r, g, b, y, c1, c2, n);
    }
    void rgbToLuma601Plane(Dim grid, Dim block, View r, View g, View b, View y, int32_t n) final {
        self().launch(10, grid, block, r, g, b, y, n);
    }
    void lumaChroma601ToRgbPlanes(Dim grid, Dim block, View y, View c1, View c2, View r, View g,
                                  View b, int32_t n) final {
        self().launch(11, grid, block, y, c1, c2, r, g, b, n);
    }
    void rgbToMeanChromaPlanes(Dim grid, Dim block, View r, View g, View b, View y, View c1,
                               View c2, int32_t n) final {
        self().launch(12, grid, block, r, g, b, y, c1, c2, n);
    }
    void rgbToMeanPlane(Dim grid, Dim block, View r, View g, View b, View y, int32_t n) final {
        self().launch(13, grid, block, r, g, b, y, n);
    }
    void meanChromaToRgbPlanes(Dim grid, Dim block, View y, View c1, View c2, View r, View g,
                               View b, int32_t n) final {
        self().launch(14, grid, block, y, c1, c2, r, g, b, n);
    }
    void computeNoiseMaps(Dim grid, Dim block, View s0, View s1, View s2, View m0, View m1, View m2,
                          const float f[9], int32_t row, int32_t n) final {
        self().launch(15, grid, block, s0, s1, s2, m0, m1, m2, f, row, n);
    }
    void absArray(Dim grid, Dim block, View src, View dst, int32_t n) final {
        self().launch(16, grid, block, src, dst, n);
    }
    void addArrays(Dim grid, Dim block, View a, View b, View dst, int32_t n) final {
        self().launch(17, grid, block, a, b, dst, n);
    }
    void addArraysVec4(Dim grid, Dim block, View a, View b, View dst, int32_t n) final {
        self().launch(18, grid, block, a, b, dst, n);
    }
    void addScaledArrays(Dim grid, Dim block, View a, View b, View dst, float c, int32_t n) final {
        self().launch(19, grid, block, a, b, dst, c, n);
    }
    void addScaledArraysVec4(Dim grid, Dim block, View a, View b, View dst, float c,
                             int32_t n) final {
        self().launch(20, grid, block, a, b, dst, c, n);
    }
    void divideArraysRegularized(Dim grid, Dim block, View a, View b, View dst, float eps,
                                 int32_t n) final {
        self().launch(21, grid, block, a, b, dst, eps, n);
    }
    void divideArraysRegularizedVec4(Dim grid, Dim block, View a, View b, View dst, float eps,
                                     int32_t n) final {
        self().launch(22, grid, block, a, b, dst, eps, n);
    }
    void fillArray(Dim grid, Dim block, View dst, float value, int32_t n) final {
        self().launch(23, grid, block, dst, value, n);
    }
    void fillArrayVec4(Dim grid, Dim block, View dst, float value, int32_t n) final {
        self().launch(24, grid, block, dst, value, n);
    }
    void reciprocalSqrtAbsArray(Dim grid, Dim block, View src, View dst, int32_t n) final {
        self().launch(25, grid, block, src, dst, n);
    }
    void scaleOffsetArray(Dim grid, Dim block, View src, View dst, float a, float b,
                          int32_t n) final {
        self().launch(26, grid, block, src, dst, a, b, n);
    }
    void scaleOffsetArrayVec4(Dim grid, Dim block, View src, View dst, float a, float b,
                              int32_t n) final {
        self().launch(27, grid, block, src, dst, a, b, n);
    }
    void multiplyAddArrays(Dim grid, Dim block, View a, View b, View c, View dst, int32_t n) final {
        self().launch(28, grid, block, a, b, c, dst, n);
    }
    void multiplyAddArraysVec4(Dim grid, Dim block, View a, View b, View c, View dst,
                               int32_t n) final {
        self().launch(29, grid, block, a, b, c, dst, n);
    }
    void scaleArray(Dim grid, Dim block, View src, View dst, float c, int32_t n) final {
        self().launch(30, grid, block, src, dst, c, n);
    }
    void scaleArrayVec4(Dim grid, Dim block, View src, View dst, float c, int32_t n) final {
        self().launch(31, grid, block, src, dst, c, n);
    }
    void multiplyArrays(Dim grid, Dim block, View a, View b, View dst, int32_t n) final {
        self().launch(32, grid, block, a, b, dst, n);
    }
    void multiplyArraysVec4(Dim grid, Dim block, View a, View b, View dst, int32_t n) final {
        self().launch(33, grid, block, a, b, dst, n);
    }
    void sqrtAbsArray(Dim grid, Dim block, View src, View dst, int32_t n) final {
        self().launch(34, grid, block, src, dst, n);
    }
    void scaledSqrtAbsArray(Dim grid, Dim block, View src, View dst, float c, int32_t n) final {
        self().launch(35, grid, block, src, dst, c, n);
    }
    void reciprocalArray(Dim grid, Dim block, View src, View dst, int32_t n) final {
        self().launch(36, grid, block, src, dst, n);
    }
    void scaleOffsetClampArray(Dim grid, Dim block, View src, View dst, float a, float b, float lo,
                               float hi, int32_t n) final {
        self().launch(37, grid, block, src, dst, a, b, lo, hi, n);
    }
    void squareArray(Dim grid, Dim block, View src, View dst, int32_t n) final {
        self().launch(38, grid, block, src, dst, n);
    }
    void subtractArrays(Dim grid, Dim block, View a, View b, View dst, int32_t n) final {
        self().launch(39, grid, block, a, b, dst, n);
    }
    void subtractArraysVec4(Dim grid, Dim block, View a, View b, View dst, int32_t n) final {
        self().launch(40, grid, block, a, b, dst, n);
    }
    void shrinkAboveThresholdArrays(Dim grid, Dim block, View a, View b, View dst, float k,
                                    int32_t n) final {
        self().launch(41, grid, block, a, b, dst, k, n);
    }
    void combineArraysWithScalar(Dim grid, Dim block, View a, View b, View dst, float c,
                                 int32_t n) final {
        self().launch(42, grid, block, a, b, dst, c, n);
    }
    void reduce2x2Mean(Dim grid, Dim block, View src, View dst, int32_t width,
                       int32_t height) final {
        self().launch(43, grid, block, src, dst, width, height);
    }
    void expand2xBilinear(Dim grid, Dim block, View src, View dst, int32_t width, int32_t height,
                          int32_t oddWidth, int32_t oddHeight) final {
        self().launch(44, grid, block, src, dst, width, height, oddWidth, oddHeight);
    }
    void expandIndexMap2xUint8(Dim grid, Dim block, View src, View dst, int32_t width,
                               int32_t height, int32_t oddWidth, int32_t oddHeight) final {
        self().launch(45, grid, block, src, dst, width, height, oddWidth, oddHeight);
    }
    void expandIndexMap2xInt32(Dim grid, Dim block, View src, View dst, int32_t width,
                               int32_t height, int32_t oddWidth, int32_t oddHeight) final {
        self().launch(46, grid, block, src, dst, width, height, oddWidth, oddHeight);
    }
    void boxMeanColumnsPlain(Dim grid, Dim block, View src, View dst, int32_t width, int32_t height,
                             int32_t radius) final {
        self().launch(47, grid, block, src, dst, width, height, radius);
    }
    void boxMeanColumnsTiled(Dim grid, Dim block, View src, View dst, int32_t width, int32_t height,
                             int32_t tileRows, int32_t radius) final {
        self().launch(48, grid, block, src, dst, width, height, tileRows, radius);
    }
    void boxMeanColumnsTiledVec4(Dim grid, Dim block, View src, View dst, int32_t width4,
                                 int32_t height, int32_t tileRows, int32_t radius) final {
        self().launch(49, grid, block, src, dst, width4, height, tileRows, radius);
    }
    void boxMeanColumnsLocal(Dim grid, Dim block, View src, View dst, int32_t width, int32_t height,
                             int32_t tileRows, int32_t radius) final {
        self().launch(50, grid, block, src, dst, width, height, tileRows, radius);
    }
    void boxMeanRowsPlain(Dim grid, Dim block, View src, View dst, int32_t width, int32_t height,
                          int32_t radius) final {
        self().launch(51, grid, block, src, dst, width, height, radius);
    }
    void boxMeanRowsLocal(Dim grid, Dim block, View src, View dst, int32_t width, int32_t height,
                          int32_t radius) final {
        self().launch(52, grid, block, src, dst, width, height, radius);
    }
    void boxMeanRowsRadius1(Dim grid, Dim block, View src, View dst, int32_t width,
                            int32_t height) final {
        self().launch(53, grid, block, src, dst, width, height);
    }
    void lineMeanAtAngle(Dim grid, Dim block, View src, View dst, int32_t width, int32_t height,
                         int32_t radius, float slope) final {
        self().launch(54, grid, block, src, dst, width, height, radius, slope);
    }
    void lineMeanAtAngleStepped(Dim grid, Dim block, View src, View dst, int32_t width,
                                int32_t height, int32_t radius, int32_t stepX, int32_t stepY,
                                int32_t groupLimit, int32_t tileRows) final {
        self().launch(55, grid, block, src, dst, width, height, radius, stepX, stepY, groupLimit,
                      tileRows);
    }
    void maxOverPlanesUint8Index(Dim grid, Dim block, View planes, View index, View maximum,
                                 int32_t n, int32_t stride, int32_t count) final {
        self().launch(56, grid, block, planes, index, maximum, n, stride, count);
    }
    void maxOverPlanesInt32Index(Dim grid, Dim block, View planes, View index, View maximum,
                                 int32_t n, int32_t stride, int32_t count) final {
        self().launch(57, grid, block, planes, index, maximum, n, stride, count);
    }
    void gatherByUint8Index(Dim grid, Dim block, View index, View planes, View dst, int32_t stride,
                            int32_t n) final {
        self().launch(58, grid, block, index, planes, dst, stride, n);
    }
    void gatherByInt32Index(Dim grid, Dim block, View index, View planes, View dst, int32_t stride,
                            int32_t n) final {
        self().launch(59, grid, block, index, planes, dst, stride, n);
    }
    void mergeCoarserChoiceUint8Index(Dim grid, Dim block, View coarse, View weight, View index,
                                      View maximum, View planes, int32_t stride, int32_t n) final {
        self().launch(60, grid, block, coarse, weight, index, maximum, planes, stride, n);
    }
    void mergeCoarserChoiceInt32Index(Dim grid, Dim block, View coarse, View weight, View index,
                                      View maximum, View planes, int32_t stride, int32_t n) final {
        self().launch(61, grid, block, coarse, weight, index, maximum, planes, stride, n);
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

// The 18 launch operations of MotionKernelSet, forwarded the same way.
template <class Derived>
class MotionKernelSlots : public MotionKernelSet {
public:
    void uint8PlaneToPlane(Dim grid, Dim block, View src, View dst, int32_t a0, int32_t a1,
                           int32_t a2, int32_t a3) final {
        self().launch(0, grid, block, src, dst, a0, a1, a2, a3);
    }
    void mirrorBorderRows(Dim grid, Dim block, View plane, int32_t width, int32_t height,
                          int32_t stride, int32_t border) final {
        self().launch(1, grid, block, plane, width, height, stride, border);
    }
    void mirrorBorderColumns(Dim grid, Dim block, View planeFromFirstBorderRow, int32_t width,
                             int32_t borderedHeight, int32_t stride, int32_t border) final {
        self().launch(2, grid, block, planeFromFirstBorderRow, width, borderedHeight, stride,
                      border);
    }
    void initBlockSearch(Dim grid, Dim block, int32_t width, int32_t height, Buffer vectorX,
                         Buffer vectorY, GPUOffsetType levelOffset, int32_t blocksX,
                         int32_t blocksY, Buffer searchFlags, Buffer blockX, Buffer blockY,
                         Buffer searchX, Buffer searchY) final {
        self().launch(3, grid, block, width, height, vectorX, vectorY, levelOffset, blocksX,
                      blocksY, searchFlags, blockX, blockY, searchX, searchY);
    }
    void initWideBlockSearch(Dim grid, Dim block, Buffer searchFlags, int32_t width, int32_t height,
                             Buffer vectorX, Buffer vectorY, GPUOffsetType levelOffset,
                             int32_t blocksX, int32_t blocksY, Buffer blockX, Buffer blockY,
                             Buffer searchX, Buffer searchY) final {
        self().launch(4, grid, block, searchFlags, width, height, vectorX, vectorY, levelOffset,
                      blocksX, blocksY, blockX, blockY, searchX, searchY);
    }
    void blockSad16(Dim grid, Dim block, Buffer searchFlags, View neighbour, View current,
                    int32_t width, int32_t stride, int32_t height, int32_t n, Buffer blockX,
                    Buffer blockY, Buffer searchX, Buffer searchY, Buffer sad) final {
        self().launch(5, grid, block, searchFlags, neighbour, current, width, stride, height, n,
                      blockX, blockY, searchX, searchY, sad);
    }
    void blockSad32(Dim grid, Dim block, Buffer searchFlags, View neighbour, View current,
                    int32_t width, int32_t stride, int32_t height, int32_t n, Buffer blockX,
                    Buffer blockY, Buffer searchX, Buffer searchY, Buffer sad) final {
        self().launch(6, grid, block, searchFlags, neighbour, current, width, stride, height, n,
                      blockX, blockY, searchX, searchY, sad);
    }
    void neighbourSads16(Dim grid, Dim block, Buffer searchFlags, View neighbour, View current,
                         int32_t width, int32_t stride, int32_t height, int32_t step, int32_t n,
                         Buffer blockX, Buffer blockY, Buffer searchX, Buffer searchY,
                         Buffer neighbourSads) final {
        self().launch(7, grid, block, searchFlags, neighbour, current, width, stride, height, step,
                      n, blockX, blockY, searchX, searchY, neighbourSads);
    }
    void neighbourSads16Variant(Dim grid, Dim block, Buffer searchFlags, View neighbour,
                                View current, int32_t width, int32_t stride, int32_t height,
                                int32_t step, int32_t n, Buffer blockX, Buffer blockY,
                                Buffer searchX, Buffer searchY, Buffer neighbourSads) final {
        self().launch(8, grid, block, searchFlags, neighbour, current, width, stride, height, step,
                      n, blockX, blockY, searchX, searchY, neighbourSads);
    }
    void neighbourSads32(Dim grid, Dim block, Buffer searchFlags, View neighbour, View current,
                         int32_t width, int32_t stride, int32_t height, int32_t n, Buffer blockX,
                         Buffer blockY, Buffer searchX, Buffer searchY,
                         Buffer neighbourSads) final {
        self().launch(9, grid, block, searchFlags, neighbour, current, width, stride, height, n,
                      blockX, blockY, searchX, searchY, neighbourSads);
    }
    void neighbourSads32Variant(Dim grid, Dim block, Buffer searchFlags, View neighbour,
                                View current, int32_t width, int32_t stride, int32_t height,
                                int32_t n, Buffer blockX, Buffer blockY, Buffer searchX,
                                Buffer searchY, Buffer neighbourSads) final {
        self().launch(10, grid, block, searchFlags, neighbour, current, width, stride, height, n,
                      blockX, blockY, searchX, searchY, neighbourSads);
    }
    void selectBestNeighbour(Dim grid, Dim block, Buffer searchFlags, int32_t step, int32_t n,
                             Buffer sadIn, Buffer positionXIn, Buffer positionYIn,
                             Buffer neighbourSads, Buffer sadOut, Buffer positionXOut,
                             Buffer positionYOut) final {
        self().launch(11, grid, block, searchFlags, step, n, sadIn, positionXIn, positionYIn,
                      neighbourSads, sadOut, positionXOut, positionYOut);
    }
    void candidateSads16(Dim grid, Dim block, View neighbour, View current, int32_t width,
                         int32_t stride, int32_t height, Buffer vectorX, Buffer vectorY,
                         Buffer candidateX, Buffer candidateY, GPUOffsetType levelOffset, int32_t n,
                         Buffer blockX, Buffer blockY, Buffer neighbourSads) final {
        self().launch(12, grid, block, neighbour, current, width, stride, height, vectorX, vectorY,
                      candidateX, candidateY, levelOffset, n, blockX, blockY, neighbourSads);
    }
    void selectBestCandidate(Dim grid, Dim block, int32_t width, int32_t height, Buffer candidateX,
                             Buffer candidateY, GPUOffsetType levelOffset, int32_t n, Buffer blockX,
                             Buffer blockY, Buffer neighbourSads, Buffer searchFlags, Buffer sad,
                             Buffer searchX, Buffer searchY) final {
        self().launch(13, grid, block, width, height, candidateX, candidateY, levelOffset, n,
                      blockX, blockY, neighbourSads, searchFlags, sad, searchX, searchY);
    }
    void mergeCandidateSearch(Dim grid, Dim block, int32_t width, int32_t height, int32_t n,
                              Buffer candidateBestSad, Buffer searchX, Buffer searchY,
                              Buffer candidateStartSad, Buffer startSad, Buffer searchFlags,
                              Buffer bestSad, Buffer bestX, Buffer bestY) final {
        self().launch(14, grid, block, width, height, n, candidateBestSad, searchX, searchY,
                      candidateStartSad, startSad, searchFlags, bestSad, bestX, bestY);
    }
    void storeBlockResults(Dim grid, Dim block, Buffer searchFlags, Buffer blockX, Buffer blockY,
                           Buffer bestSad, Buffer bestX, Buffer bestY, Buffer blockErrors,
                           Buffer vectorX, Buffer vectorY, GPUOffsetType levelOffset,
                           int32_t n) final {
        self().launch(15, grid, block, searchFlags, blockX, blockY, bestSad, bestX, bestY,
                      blockErrors, vectorX, vectorY, levelOffset, n);
    }
    void sumValidErrors(Dim grid, Dim block, Buffer blockErrors, GPUOffsetType levelOffset,
                        int32_t n, Buffer partialSums, Buffer partialCounts) final {
        self().launch(16, grid, block, blockErrors, levelOffset, n, partialSums, partialCounts);
    }
    void propagateToFinerLevel(Dim grid, Dim block, Buffer vectorX, Buffer vectorY,
                               Buffer candidateX, Buffer candidateY, GPUOffsetType coarseOffset,
                               int32_t coarseBlocksX, int32_t coarseBlocksY,
                               GPUOffsetType fineOffset, int32_t fineBlocksX,
                               int32_t fineBlocksY) final {
        self().launch(17, grid, block, vectorX, vectorY, candidateX, candidateY, coarseOffset,
                      coarseBlocksX, coarseBlocksY, fineOffset, fineBlocksX, fineBlocksY);
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace lumora
