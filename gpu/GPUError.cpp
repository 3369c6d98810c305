#include "gpu/GPUError.h"

#include <cstdio>
#include <cstring>

#include "engine/foundation/ErrorLog.h"
#include "gpu/GPUApi.h"
#include "gpu/GpuApiPair.h"

namespace lumora {

namespace {

constexpr const char* kKindNames[] = {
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

constexpr size_t kDetailLimit = 50;
constexpr size_t kReportSize = 512;

// Detection runs on one thread while no other GPU work exists.
std::string* detectionLog = nullptr;

// Reports raised by the interface while a report asks it for a device name
// are the report's own business, not the user's.
thread_local int lookupDepth = 0;

struct LookupScope {
    LookupScope() { ++lookupDepth; }
    ~LookupScope() { --lookupDepth; }
};

// The device's name when its interface knows it; false otherwise.
bool lookUpDeviceName(GPUError error, char (&name)[128]) {
    GPUApi* api = GpuApiPair[error.isOpenCL() ? 1 : 0];
    if (api == nullptr) return false;
    LookupScope scope;
    try {
        if (error.device() >= api->getDeviceCount()) return false;
        name[0] = '\0';
        api->getDeviceName(error.device(), name, false);
        name[sizeof name - 1] = '\0';
        return true;
    } catch (...) {
        return false;
    }
}

const char* lookUpNativeText(GPUError error) {
    GPUApi* api = GpuApiPair[error.isOpenCL() ? 1 : 0];
    if (api == nullptr) return nullptr;
    LookupScope scope;
    try {
        return api->getErrorString(error.nativeResult());
    } catch (...) {
        return nullptr;
    }
}

void appendDetail(char* text, size_t capacity, const char* detail) {
    size_t length = std::strlen(text);
    const auto append = [&](char c) {
        if (length + 1 < capacity) text[length++] = c;
    };
    append(' ');
    append('[');
    size_t i = 0;
    for (; detail[i] != '\0' && i < kDetailLimit; ++i) append(detail[i] == '\n' ? ' ' : detail[i]);
    if (detail[i] != '\0') {
        append('.');
        append('.');
        append('.');
    }
    append(']');
    text[length] = '\0';
}

}  // namespace

const char* gpuErrorKindName(GPUErrorKind kind) {
    return size_t(kind) < sizeof kKindNames / sizeof kKindNames[0] ? kKindNames[kind]
                                                                   : "gekUnknown";
}

void formatGPUError(GPUError error, char (&text)[kGpuErrorTextSize]) {
    char device[128];
    if (error.device() == GPUError::kNoDevice) {
        std::snprintf(device, sizeof device, "?");
    } else if (!lookUpDeviceName(error, device)) {
        std::snprintf(device, sizeof device, "'%s device #%d'",
                      error.isOpenCL() ? "OpenCL" : "CUDA", int(error.device()));
    }
    const char* nativeText = error.kind() == gekNativeError ? lookUpNativeText(error) : nullptr;
    if (nativeText != nullptr) {
        std::snprintf(text, sizeof text, "GPU error at %s (%d): %s (%d)", device,
                      int(error.device()), nativeText, int(error.nativeResult()));
    } else {
        std::snprintf(text, sizeof text, "Internal GPU error at %s (%d): %s (%d)", device,
                      int(error.device()), gpuErrorKindName(error.kind()), int(error.kind()));
    }
}

void reportGPUError(GPUError error, const char* operation, const char* detail) {
    if (lookupDepth > 0) return;
    char formatted[kGpuErrorTextSize];
    formatGPUError(error, formatted);
    char message[kReportSize];
    std::snprintf(message, sizeof message, "%s in %s(.)", formatted,
                  operation != nullptr ? operation : "");
    if (detail != nullptr) appendDetail(message, sizeof message, detail);
    if (detectionLog != nullptr) {
        try {
            detectionLog->append(message);
            detectionLog->push_back('\n');
        } catch (...) {
            // Out of memory: the log loses a line, the caller goes on.
        }
        return;
    }
    logError(message);
}

void raiseGPUError(GPUError error, const char* operation, const char* detail) {
    reportGPUError(error, operation, detail);
    throw error;
}

void setGpuDetectionLogTarget(std::string* log) {
    detectionLog = log;
}

std::string* gpuDetectionLogTarget() {
    return detectionLog;
}

}  // namespace lumora
