#pragma once

#include <cstdint>

#include "gpu/kernels/KernelCatalog.h"

namespace lumora {

// Launch limits and kernel-variant choices of one GPU slot's device, read by
// the GPU buffer operations, the engine's GPU stages and the motion launches.
// A "largest group" is the maximum work-group size the calling thread's
// kernel set reports for a kernel on the device.
struct DeviceKernelLimits {
    uint8_t clearIn16ByteUnits;
    uint64_t zeroFillLimit;
    uint64_t sampleConversionLimit;
    uint64_t colourConversionLimit;
    uint64_t noiseMapsLimit;
    uint8_t vectorOps;
    uint64_t absLimit;
    uint64_t addLimit;
    uint64_t addScaledLimit;
    uint64_t divideLimit;
    uint64_t fillLimit;
    uint64_t reciprocalSqrtAbsLimit;
    uint64_t reciprocalLimit;
    uint64_t scaleOffsetLimit;
    uint64_t multiplyAddLimit;
    uint64_t scaleLimit;
    uint64_t multiplyLimit;
    uint64_t scaledSqrtAbsLimit;
    uint64_t sqrtAbsLimit;
    uint64_t scaleOffsetClampLimit;
    uint64_t subtractLimit;
    uint64_t shrinkLimit;
    uint64_t squareLimit;
    uint64_t reduceLimit;
    uint64_t expandLimit;
    uint64_t expandIndexLimit;
    int32_t columnStrategy;
    uint64_t boxColumnsLimit;
    uint64_t rowsPerBlock;
    int32_t rowStrategy;
    uint64_t boxRowsLimit;
    uint64_t boxRowsLocalLimit;
    uint64_t smallImagePixels;
    uint64_t mediumImagePixels;
    uint64_t lineMeanLimit;
    uint64_t lineMeanSteppedLimit;
    uint64_t lineStepTile;
    uint8_t byteStoreVariants;
    uint64_t maxIndexLimit;
    uint64_t gatherLimit;
    uint64_t coarserChoiceLimit;
    uint64_t transferStreams;
    uint64_t motionMinLevelSize;
    uint64_t motionBorderRowsLimit;
    uint64_t motionBorderColumnsWidth;
    uint64_t motionBorderColumnsHeight;
    uint64_t motionPropagateWidth;
    uint64_t motionPropagateHeight;
    uint64_t motionBlockKernelLimit;
    uint8_t motionVariant;
};

// What the limits are made from, taken on a thread whose context is current
// on the slot's device: the API kind (0 CUDA, 1 OpenCL), the device version
// (getDeviceVersion: the compute capability x 100 on CUDA, the chip family on
// OpenCL, where 3 and above are the GCN chips) and the largest groups of the
// filter and motion kernels in slot order.
struct KernelLimitInputs {
    int32_t apiKind;
    uint32_t deviceVersion;
    const uint64_t* filterMaxima;  // kFilterKernelCount values
    const uint64_t* motionMaxima;  // kMotionKernelCount values
};

// The limits of the table; every launch limit is at least 1, so a device
// reporting a small or zero maximum never yields an empty work-group.
DeviceKernelLimits computeDeviceKernelLimits(const KernelLimitInputs& inputs);

// How the device manager makes and frees a slot's limits: the maker reads
// the kernel sets of the API kind on the calling thread (it may throw
// GPUError); the freer takes the record the maker gave.
using MakeLimitsFunction = DeviceKernelLimits* (*)(int32_t apiKind);
using FreeLimitsFunction = void (*)(DeviceKernelLimits* limits);

}  // namespace lumora
