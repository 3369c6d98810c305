#include "gpu/GPUError.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(GPUErrorTest, FieldsPackIntoThirtyTwoBits) {
    const GPUError native(5, true, gekNativeError, -700);
    EXPECT_EQ(native.device(), 5);
    EXPECT_TRUE(native.isOpenCL());
    EXPECT_EQ(native.kind(), gekNativeError);
    EXPECT_EQ(native.nativeResult(), -700);
    EXPECT_EQ(GPUError(native.code()).code(), native.code());

    const GPUError noThread(GPUError::kNoDevice, false, gekThreadIsNotInitialized);
    EXPECT_EQ(noThread.code(), 0x0000097Fu);
    EXPECT_FALSE(noThread.isOpenCL());
    EXPECT_EQ(noThread.nativeResult(), 0);
}

TEST(GPUErrorTest, IsThrownAndCaughtByValue) {
    try {
        throw GPUError(3, false, gekInvalidDeviceRequested);
    } catch (GPUError error) {
        EXPECT_EQ(error.device(), 3);
        EXPECT_EQ(error.kind(), gekInvalidDeviceRequested);
    }
}

}  // namespace
}  // namespace lumora
