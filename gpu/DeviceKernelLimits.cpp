#include "gpu/DeviceKernelLimits.h"

#include <algorithm>

#include "gpu/opencl/OpenClDevicePolicy.h"

namespace lumora {

namespace {

// Filter kernel slots whose largest group bounds a launch.
enum FilterSlot : int {
    kZeroFillInt4 = 0,
    kConvertUint8x4ToFloat4 = 2,
    kCopyPlanes = 8,
    kComputeNoiseMaps = 15,
    kAbsArray = 16,
    kAddArrays = 17,
    kAddScaledArrays = 19,
    kDivideArraysRegularized = 21,
    kFillArray = 23,
    kReciprocalSqrtAbsArray = 25,
    kScaleOffsetArray = 26,
    kMultiplyAddArrays = 28,
    kScaleArray = 30,
    kMultiplyArrays = 32,
    kSqrtAbsArray = 34,
    kScaledSqrtAbsArray = 35,
    kReciprocalArray = 36,
    kScaleOffsetClampArray = 37,
    kSquareArray = 38,
    kSubtractArrays = 39,
    kShrinkAboveThresholdArrays = 41,
    kReduce2x2Mean = 43,
    kExpand2xBilinear = 44,
    kExpandIndexMap2xUint8 = 45,
    kBoxMeanColumnsLocal = 50,
    kBoxMeanRowsPlain = 51,
    kBoxMeanRowsLocal = 52,
    kLineMeanAtAngle = 54,
    kLineMeanAtAngleStepped = 55,
    kMaxOverPlanesUint8Index = 56,
    kGatherByUint8Index = 58,
    kMergeCoarserChoiceUint8Index = 60,
};

enum MotionSlot : int {
    kMirrorBorderRows = 1,
    kMirrorBorderColumns = 2,
    kInitBlockSearch = 3,
    kPropagateToFinerLevel = 17,
};

constexpr int32_t kCuda = 0;
constexpr uint32_t kCudaModernVersion = 300;
constexpr uint32_t kFirstGcnFamily = 3;

uint64_t atLeastOne(uint64_t limit) {
    return std::max<uint64_t>(limit, 1);
}

}  // namespace

DeviceKernelLimits computeDeviceKernelLimits(const KernelLimitInputs& in) {
    const uint64_t* f = in.filterMaxima;
    const uint64_t* m = in.motionMaxima;
    const auto capped = [f](int slot, uint64_t cap) { return atLeastOne(std::min(f[slot], cap)); };
    const auto whole = [f](int slot) { return atLeastOne(f[slot]); };
    const bool cuda = in.apiKind == kCuda;
    const bool modernCuda = cuda && in.deviceVersion >= kCudaModernVersion;
    const bool gcn = !cuda && in.deviceVersion >= kFirstGcnFamily;
    // The OpenCL device policy may force the branches a GCN chip or CUDA takes.
    const OpenClDevicePolicy& policy = openClDevicePolicy();
    const bool byteIndexMaps = cuda || gcn || policy.forceByteIndexMaps;
    const bool twoTransferStreams = cuda || policy.forceTransferStreams;

    DeviceKernelLimits l{};
    l.clearIn16ByteUnits = 1;
    l.zeroFillLimit = whole(kZeroFillInt4);
    l.sampleConversionLimit = capped(kConvertUint8x4ToFloat4, 256);
    l.colourConversionLimit = capped(kCopyPlanes, 256);
    l.noiseMapsLimit = capped(kComputeNoiseMaps, 256);
    l.vectorOps = 0;
    l.absLimit = capped(kAbsArray, 256);
    l.addLimit = capped(kAddArrays, 256);
    l.addScaledLimit = capped(kAddScaledArrays, 256);
    l.divideLimit = capped(kDivideArraysRegularized, 256);
    l.fillLimit = capped(kFillArray, 256);
    l.reciprocalSqrtAbsLimit = capped(kReciprocalSqrtAbsArray, 256);
    l.reciprocalLimit = capped(kReciprocalArray, 256);
    l.scaleOffsetLimit = capped(kScaleOffsetArray, 256);
    l.multiplyAddLimit = capped(kMultiplyAddArrays, 256);
    l.scaleLimit = capped(kScaleArray, 256);
    l.multiplyLimit = capped(kMultiplyArrays, 256);
    l.scaledSqrtAbsLimit = capped(kScaledSqrtAbsArray, 256);
    l.sqrtAbsLimit = capped(kSqrtAbsArray, 256);
    l.scaleOffsetClampLimit = capped(kScaleOffsetClampArray, 256);
    l.subtractLimit = capped(kSubtractArrays, 256);
    l.shrinkLimit = capped(kShrinkAboveThresholdArrays, 256);
    l.squareLimit = capped(kSquareArray, 256);
    l.reduceLimit = whole(kReduce2x2Mean);
    l.expandLimit = whole(kExpand2xBilinear);
    l.expandIndexLimit = whole(kExpandIndexMap2xUint8);
    l.columnStrategy = 2;
    l.boxColumnsLimit = capped(kBoxMeanColumnsLocal, 128);
    l.rowsPerBlock = 16;
    l.rowStrategy = 2;
    l.boxRowsLimit = capped(kBoxMeanRowsPlain, 256);
    l.boxRowsLocalLimit = capped(kBoxMeanRowsLocal, 512);
    l.smallImagePixels = cuda ? 0x31000 : 0x10000;
    l.mediumImagePixels = cuda ? 0x40000 : 0x24000;
    l.lineMeanLimit = capped(kLineMeanAtAngle, 512);
    l.lineMeanSteppedLimit = capped(kLineMeanAtAngleStepped, 128);
    l.lineStepTile = 32;
    l.byteStoreVariants = byteIndexMaps ? 1 : 0;
    l.maxIndexLimit = capped(kMaxOverPlanesUint8Index, 256);
    l.gatherLimit = capped(kGatherByUint8Index, 256);
    l.coarserChoiceLimit = capped(kMergeCoarserChoiceUint8Index, 256);
    l.transferStreams = twoTransferStreams ? 2 : 0;
    l.motionMinLevelSize = modernCuda || gcn ? 700 : 1000;
    l.motionBorderRowsLimit = atLeastOne(m[kMirrorBorderRows]);
    l.motionBorderColumnsWidth = 16;
    l.motionBorderColumnsHeight = atLeastOne(m[kMirrorBorderColumns] / 16);
    l.motionPropagateWidth = 32;
    l.motionPropagateHeight = atLeastOne(m[kPropagateToFinerLevel] / 32);
    l.motionBlockKernelLimit = atLeastOne(std::min<uint64_t>(m[kInitBlockSearch], 256));
    l.motionVariant = !cuda || modernCuda ? 1 : 0;
    return l;
}

}  // namespace lumora
