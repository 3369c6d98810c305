#include "gpu/DeviceKernelLimits.h"

#include <gtest/gtest.h>

#include "gpu/opencl/OpenClTestSupport.h"

namespace lumora {
namespace {

// Stand-in kernel sets: every kernel reports the same largest group.
struct StandInSets {
    uint64_t filter[kFilterKernelCount];
    uint64_t motion[kMotionKernelCount];
    explicit StandInSets(uint64_t maximum) {
        for (uint64_t& m : filter) m = maximum;
        for (uint64_t& m : motion) m = maximum;
    }
    DeviceKernelLimits limits(int32_t apiKind, uint32_t version) const {
        return computeDeviceKernelLimits({apiKind, version, filter, motion});
    }
};

TEST(DeviceKernelLimitsTest, EveryValueOnACudaDevice) {
    StandInSets sets(1024);
    // Distinct maxima show which kernel each limit reads.
    for (int slot = 0; slot < kFilterKernelCount; ++slot) sets.filter[slot] = 1000 + slot;
    for (int slot = 0; slot < kMotionKernelCount; ++slot) sets.motion[slot] = 2000 + slot;
    const DeviceKernelLimits l = sets.limits(0, 350);
    EXPECT_EQ(l.clearIn16ByteUnits, 1);
    EXPECT_EQ(l.zeroFillLimit, 1000u);
    EXPECT_EQ(l.vectorOps, 0);
    for (uint64_t capped : {l.sampleConversionLimit,
                            l.colourConversionLimit,
                            l.noiseMapsLimit,
                            l.absLimit,
                            l.addLimit,
                            l.addScaledLimit,
                            l.divideLimit,
                            l.fillLimit,
                            l.reciprocalSqrtAbsLimit,
                            l.reciprocalLimit,
                            l.scaleOffsetLimit,
                            l.multiplyAddLimit,
                            l.scaleLimit,
                            l.multiplyLimit,
                            l.scaledSqrtAbsLimit,
                            l.sqrtAbsLimit,
                            l.scaleOffsetClampLimit,
                            l.subtractLimit,
                            l.shrinkLimit,
                            l.squareLimit,
                            l.boxRowsLimit,
                            l.maxIndexLimit,
                            l.gatherLimit,
                            l.coarserChoiceLimit,
                            l.motionBlockKernelLimit}) {
        EXPECT_EQ(capped, 256u);
    }
    EXPECT_EQ(l.reduceLimit, 1043u);
    EXPECT_EQ(l.expandLimit, 1044u);
    EXPECT_EQ(l.expandIndexLimit, 1045u);
    EXPECT_EQ(l.columnStrategy, 2);
    EXPECT_EQ(l.boxColumnsLimit, 128u);
    EXPECT_EQ(l.rowsPerBlock, 16u);
    EXPECT_EQ(l.rowStrategy, 2);
    EXPECT_EQ(l.boxRowsLocalLimit, 512u);
    EXPECT_EQ(l.smallImagePixels, 0x31000u);
    EXPECT_EQ(l.mediumImagePixels, 0x40000u);
    EXPECT_EQ(l.lineMeanLimit, 512u);
    EXPECT_EQ(l.lineMeanSteppedLimit, 128u);
    EXPECT_EQ(l.lineStepTile, 32u);
    EXPECT_EQ(l.byteStoreVariants, 1);
    EXPECT_EQ(l.transferStreams, 2u);
    EXPECT_EQ(l.motionMinLevelSize, 700u);
    EXPECT_EQ(l.motionBorderRowsLimit, 2001u);
    EXPECT_EQ(l.motionBorderColumnsWidth, 16u);
    EXPECT_EQ(l.motionBorderColumnsHeight, 2002u / 16);
    EXPECT_EQ(l.motionPropagateWidth, 32u);
    EXPECT_EQ(l.motionPropagateHeight, 2017u / 32);
    EXPECT_EQ(l.motionVariant, 1);
}

TEST(DeviceKernelLimitsTest, SmallMaximaAreTakenAsTheyAre) {
    const DeviceKernelLimits l = StandInSets(100).limits(0, 350);
    EXPECT_EQ(l.addLimit, 100u);
    EXPECT_EQ(l.boxColumnsLimit, 100u);
    EXPECT_EQ(l.boxRowsLocalLimit, 100u);
    EXPECT_EQ(l.motionBorderColumnsHeight, 6u);
    EXPECT_EQ(l.motionPropagateHeight, 3u);
}

TEST(DeviceKernelLimitsTest, InterfaceAndVersionChooseTheVariants) {
    struct Case {
        int32_t apiKind;
        uint32_t version;
        uint8_t byteStore;
        uint64_t minLevel;
        uint8_t motionVariant;
        uint64_t smallPixels;
        uint64_t mediumPixels;
        uint64_t streams;
    };
    const Case cases[] = {
        {0, 210, 1, 1000, 0, 0x31000, 0x40000, 2},  // CUDA before 3.0
        {0, 300, 1, 700, 1, 0x31000, 0x40000, 2},
        {1, 2, 0, 1000, 1, 0x10000, 0x24000, 0},  // OpenCL, pre-GCN family
        {1, 3, 1, 700, 1, 0x10000, 0x24000, 0},   // OpenCL, GCN
    };
    const StandInSets sets(256);
    for (const Case& c : cases) {
        const DeviceKernelLimits l = sets.limits(c.apiKind, c.version);
        SCOPED_TRACE(::testing::Message() << c.apiKind << "/" << c.version);
        EXPECT_EQ(l.byteStoreVariants, c.byteStore);
        EXPECT_EQ(l.motionMinLevelSize, c.minLevel);
        EXPECT_EQ(l.motionVariant, c.motionVariant);
        EXPECT_EQ(l.smallImagePixels, c.smallPixels);
        EXPECT_EQ(l.mediumImagePixels, c.mediumPixels);
        EXPECT_EQ(l.transferStreams, c.streams);
    }
}

// The portable-runtime policy forces the byte-index-map kernels and the
// two transfer streams on any OpenCL device; CUDA is not affected.
TEST(DeviceKernelLimitsTest, DevicePolicySwitchesForceTheOpenClBranches) {
    const StandInSets sets(256);
    OpenClDevicePolicy policy = amdDevicePolicy();
    policy.forceByteIndexMaps = true;
    {
        test::ScopedDevicePolicy scoped(policy);
        const DeviceKernelLimits l = sets.limits(1, 0);
        EXPECT_EQ(l.byteStoreVariants, 1);
        EXPECT_EQ(l.transferStreams, 0u);
    }
    policy = amdDevicePolicy();
    policy.forceTransferStreams = true;
    {
        test::ScopedDevicePolicy scoped(policy);
        const DeviceKernelLimits l = sets.limits(1, 0);
        EXPECT_EQ(l.byteStoreVariants, 0);
        EXPECT_EQ(l.transferStreams, 2u);
    }
    {
        test::ScopedDevicePolicy scoped(poclDevicePolicy());
        EXPECT_EQ(sets.limits(1, 0).byteStoreVariants, 1);
        EXPECT_EQ(sets.limits(1, 0).transferStreams, 2u);
        EXPECT_EQ(sets.limits(0, 210).motionVariant, 0);
    }
    EXPECT_EQ(sets.limits(1, 0).byteStoreVariants, 0);
    EXPECT_EQ(sets.limits(1, 0).transferStreams, 0u);
}

// A device whose maxima are below 16 or 32 (or 0) would otherwise get
// launches of zero rows.
TEST(DeviceKernelLimitsTest, EveryLaunchLimitIsAtLeastOne) {
    for (uint64_t maximum : {uint64_t(0), uint64_t(8), uint64_t(31)}) {
        const DeviceKernelLimits l = StandInSets(maximum).limits(1, 3);
        EXPECT_GE(l.motionBorderColumnsHeight, 1u) << maximum;
        EXPECT_GE(l.motionPropagateHeight, 1u) << maximum;
        EXPECT_GE(l.zeroFillLimit, 1u) << maximum;
        EXPECT_GE(l.addLimit, 1u) << maximum;
        EXPECT_GE(l.motionBorderRowsLimit, 1u) << maximum;
        EXPECT_GE(l.motionBlockKernelLimit, 1u) << maximum;
    }
}

}  // namespace
}  // namespace lumora
