#include "gpu/GPUError.h"

#include <gtest/gtest.h>

#include "GpuTestSupport.h"
#include "cuda/FakeCudaDriver.h"
#include "gpu/cuda/GPUCUDAApi.h"

namespace lumora {
namespace {

TEST(GPUErrorTest, FieldsPackIntoThirtyTwoBits) {
    const GPUError native(5, true, gekNativeError, -700);
    EXPECT_EQ(native.device(), 5);
    EXPECT_TRUE(native.isOpenCL());
    EXPECT_EQ(native.kind(), gekNativeError);
    EXPECT_EQ(native.nativeResult(), -700);
    EXPECT_EQ(GPUError(native.code()).code(), native.code());
    EXPECT_EQ(native.code(), 0xFD440185u);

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

TEST(GPUErrorTest, KindsHaveTheirEnumeratorNames) {
    const char* const names[] = {
        "gekSuccess",
        "gekNativeError",
        "gekNotInitialized",
        "gekNoSourceToLoad",
        "gekAlreadyInitialized",
        "gekNoDeviceFound",
        "gekInvalidDeviceRequested",
        "gekKernelNotFound",
        "gekZMustBeOne",
        "gekThreadIsNotInitialized",
        "gekUnknownModule",
        "gekIncorrectSymbolSize",
        "gekUnknownSymbol",
        "gekInvalidGPUContext",
        "gekGetModuleFailed",
        "gekNotSupported",
        "gekInitThreadDataFailed",
        "gekFreePinnedWithoutAlloc",
        "gekOutOfPinnedBuffers",
        "gekCouldNotCreateTempFile",
    };
    for (int kind = 0; kind < 20; ++kind) {
        EXPECT_STREQ(gpuErrorKindName(GPUErrorKind(kind)), names[kind]) << kind;
    }
    EXPECT_STREQ(gpuErrorKindName(GPUErrorKind(20)), "gekUnknown");
}

// Reports of a CUDA interface with one device, "Fake Board", in GpuApiPair.
class GpuErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override { api.init(); }

    std::string report(GPUError error, const char* operation, const char* detail = nullptr) {
        CapturedReports reports;
        reportGPUError(error, operation, detail);
        return reports.text;
    }

    FakeCudaDriver driver;
    GPUCUDAApi api;
    ScopedApiEntry entry{0, &api};
};

TEST_F(GpuErrorReportTest, MessageForms) {
    struct Case {
        GPUError error;
        const char* detail;
        std::string expected;
    };
    const std::string sixty(60, 'x');
    const Case cases[] = {
        {GPUError(GPUError::kNoDevice, false, gekThreadIsNotInitialized), nullptr,
         "Internal GPU error at ? (127): gekThreadIsNotInitialized (9) in GPUCUDAApi::op(.)\n"},
        {GPUError(0, false, gekNativeError, 700), "4",
         "GPU error at Fake Board (0): an illegal memory access was encountered (700) in "
         "GPUCUDAApi::op(.) [4]\n"},
        {GPUError(5, false, gekNotInitialized), "",
         "Internal GPU error at 'CUDA device #5' (5): gekNotInitialized (2) in GPUCUDAApi::op(.) "
         "[]\n"},
        {GPUError(2, true, gekNotSupported), "line\nbreak",
         "Internal GPU error at 'OpenCL device #2' (2): gekNotSupported (15) in "
         "GPUCUDAApi::op(.) [line break]\n"},
        {GPUError(0, false, gekNativeError, 1), sixty.c_str(),
         "GPU error at Fake Board (0): invalid argument (1) in GPUCUDAApi::op(.) [" +
             std::string(50, 'x') + "...]\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(report(c.error, "GPUCUDAApi::op", c.detail), c.expected) << c.error.code();
    }
}

TEST_F(GpuErrorReportTest, FormatGivesTheFirstPartWithNamesOfUpTo127Characters) {
    char text[kGpuErrorTextSize];
    formatGPUError(GPUError(0, false, gekNativeError, 2), text);
    EXPECT_STREQ(text, "GPU error at Fake Board (0): out of memory (2)");

    driver.devices[0].name = std::string(127, 'N');
    GPUCUDAApi longNamed;
    ScopedApiEntry longEntry(0, &longNamed);
    longNamed.init();
    formatGPUError(GPUError(0, false, gekNativeError, 2), text);
    EXPECT_EQ(std::string(text),
              "GPU error at " + std::string(127, 'N') + " (0): out of memory (2)");
}

TEST_F(GpuErrorReportTest, WithoutADetectionTheReportGoesToTheErrorLog) {
    CapturedErrorLog log;
    reportGPUError(GPUError(GPUError::kNoDevice, false, gekNoDeviceFound), "GPUCUDAApi::init");
    EXPECT_NE(log.text().find("Internal GPU error at ? (127): gekNoDeviceFound (5) in "
                              "GPUCUDAApi::init(.)\n"),
              std::string::npos);
}

// A device whose name is not read yet, or an interface that cannot answer,
// gives the quoted form; looking it up never reports or throws.
TEST(GPUErrorReportWithoutNames, UninitialisedInterfaceGivesTheQuotedForm) {
    FakeCudaDriver driver;
    GPUCUDAApi api;
    ScopedApiEntry entry(0, &api);
    CapturedReports reports;
    EXPECT_NO_THROW(reportGPUError(GPUError(0, false, gekNativeError, 999), "GPUCUDAApi::x", "3"));
    EXPECT_EQ(reports.text,
              "GPU error at 'CUDA device #0' (0): unknown error (999) in GPUCUDAApi::x(.) [3]\n");
}

}  // namespace
}  // namespace lumora
