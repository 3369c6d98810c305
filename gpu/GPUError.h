#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumora {

// Why a GPU operation failed; the enumerator's own name is the text printed
// for it.
enum GPUErrorKind : uint8_t {
    gekSuccess = 0,
    gekNativeError = 1,
    gekNotInitialized = 2,
    gekNoSourceToLoad = 3,
    gekAlreadyInitialized = 4,
    gekNoDeviceFound = 5,
    gekInvalidDeviceRequested = 6,
    gekKernelNotFound = 7,
    gekZMustBeOne = 8,
    gekThreadIsNotInitialized = 9,
    gekUnknownModule = 10,
    gekIncorrectSymbolSize = 11,
    gekUnknownSymbol = 12,
    gekInvalidGPUContext = 13,
    gekGetModuleFailed = 14,
    gekNotSupported = 15,
    gekInitThreadDataFailed = 16,
    gekFreePinnedWithoutAlloc = 17,
    gekOutOfPinnedBuffers = 18,
    gekCouldNotCreateTempFile = 19,
};

// The one value every GPU operation throws (by value). Packed into 32 bits:
// device in bits 0-6 (127 = none), the OpenCL flag in bit 7, the kind in
// bits 8-15 and the driver's signed 16-bit result in bits 16-31.
class GPUError {
public:
    static constexpr uint8_t kNoDevice = 127;

    constexpr explicit GPUError(uint32_t code) : code_(code) {}
    constexpr GPUError(uint8_t device, bool isOpenCL, GPUErrorKind kind, int16_t nativeResult = 0)
        : code_((device & 0x7Fu) | (isOpenCL ? 0x80u : 0u) | (uint32_t(kind) << 8) |
                (uint32_t(uint16_t(nativeResult)) << 16)) {}

    constexpr uint32_t code() const { return code_; }
    constexpr uint8_t device() const { return uint8_t(code_ & 0x7Fu); }
    constexpr bool isOpenCL() const { return (code_ & 0x80u) != 0; }
    constexpr GPUErrorKind kind() const { return GPUErrorKind((code_ >> 8) & 0xFFu); }
    constexpr int16_t nativeResult() const { return int16_t(uint16_t(code_ >> 16)); }

private:
    uint32_t code_;
};

// The kind's enumerator name ("gekNativeError"); "gekUnknown" for a value
// outside the list.
const char* gpuErrorKindName(GPUErrorKind kind);

// Size of the buffer formatGPUError fills.
constexpr size_t kGpuErrorTextSize = 208;

// The first part of a report: "GPU error at <device> (<n>): <driver text>
// (<result>)" for a driver failure the interface can describe, else "Internal
// GPU error at <device> (<n>): <kind name> (<kind value>)". The device is
// "?" for 127, the interface's device name when it knows the device, else
// "'CUDA device #n'" or "'OpenCL device #n'". Never throws.
void formatGPUError(GPUError error, char (&text)[kGpuErrorTextSize]);

// Reports a failure before it is thrown: the formatted error, " in ", the
// operation ("Class::operation"), "(.)", and with a detail " [<first 50
// characters, line feeds as spaces>...]". Goes to the detection log while a
// detection runs, else to the error log. Never throws; a report raised while
// the device name is looked up is not emitted.
void reportGPUError(GPUError error, const char* operation, const char* detail = nullptr);

// reportGPUError, then throws the error.
[[noreturn]] void raiseGPUError(GPUError error, const char* operation,
                                const char* detail = nullptr);

// While a device detection runs, reports are appended (with a line feed) to
// this text instead of going to the error log; null at all other times.
void setGpuDetectionLogTarget(std::string* log);
std::string* gpuDetectionLogTarget();

}  // namespace lumora
