#include "gpu/opencl/GPUOpenCLApi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/Atomics.h"
#include "engine/foundation/ErrorLog.h"
#include "gpu/GpuAllocationTable.h"
#include "gpu/GpuFaultInjection.h"
#include "gpu/opencl/AmdChipTable.h"
#include "gpu/opencl/OpenClDetectionBuilds.h"
#include "gpu/opencl/OpenClErrorText.h"
#include "gpu/opencl/OpenClInfo.h"
#include "gpu/opencl/OpenClPlatformChoice.h"
#include "gpu/opencl/OpenClProgramStore.h"
#include "gpu/opencl/OpenClVersion.h"

namespace lumora {

namespace {

constexpr uint8_t kNoDevice = GPUError::kNoDevice;
constexpr uint64_t kBufferAlignment = 16;
// Larger requests cannot be rounded; they fail like the driver's answer to
// an impossible size without reaching it.
constexpr uint64_t kLargestBuffer = uint64_t(INT64_MAX) & ~(kBufferAlignment - 1);
constexpr size_t kBuildLogDetail = 51;
// Lines of a failed build's log that the detection log shows.
constexpr int kBuildLogLines = 6;
constexpr int kVersionWithRectangles = 100;
constexpr int kVersionWithRoundedDivide = 102;
// Rectangle copies need this driver build, and a newer one on Bonaire chips.
constexpr int32_t kRectangleBuild[2] = {1124, 2};
constexpr int32_t kBonaireRectangleBuild[2] = {1124, 3};
constexpr int32_t kBonaireChip = 32;

GPUError internalError(uint8_t device, GPUErrorKind kind) {
    return GPUError(device, true, kind);
}

GPUError nativeError(uint8_t device, cl_int result) {
    return GPUError(device, true, gekNativeError, int16_t(result));
}

uint64_t self() {
    return currentThreadId();
}

cl_mem memOf(uint64_t handle) {
    return reinterpret_cast<cl_mem>(uintptr_t(handle));
}

uint64_t handleOf(const void* object) {
    return uint64_t(reinterpret_cast<uintptr_t>(object));
}

bool buildAtLeast(const int32_t build[2], const int32_t minimum[2]) {
    return build[0] > minimum[0] || (build[0] == minimum[0] && build[1] >= minimum[1]);
}

void appendLog(std::string* log, const char* text) {
    if (log != nullptr) log->append(text);
}

// A text query into a buffer of kDeviceNameSize, cut after 127 characters.
cl_int readDeviceText(const OpenClDriverTable& cl, cl_device_id device, cl_device_info what,
                      char (&text)[GPUApi::kDeviceNameSize], bool* sizeFailed) {
    std::string whole;
    const cl_int r = readOpenClText(deviceInfo(cl, device, what), &whole, sizeFailed);
    if (r != CL_SUCCESS) return r;
    std::strncpy(text, whole.c_str(), GPUApi::kDeviceNameSize - 1);
    text[GPUApi::kDeviceNameSize - 1] = '\0';
    return CL_SUCCESS;
}

// What a device's program builds depend on besides its handle: its whole
// name, its OpenCL version and its driver's version.
std::string readBuildIdentity(const OpenClDriverTable& cl, cl_device_id device) {
    std::string identity;
    for (cl_device_info what : {CL_DEVICE_NAME, CL_DEVICE_VERSION, CL_DRIVER_VERSION}) {
        std::string text;
        readOpenClText(deviceInfo(cl, device, what), &text);
        identity += text;
        identity += '\n';
    }
    return identity;
}

// The first lines of text, each ended by a line feed.
std::string firstLines(const std::string& text, int lines) {
    std::string head;
    size_t start = 0;
    for (int n = 0; n < lines && start < text.size(); ++n) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        head.append(text, start, end - start).push_back('\n');
        start = end + 1;
    }
    return head;
}

}  // namespace

// ---- call gate ----

GPUOCLApi::CallGate::CallGate(GPUOCLApi& api) : api_(api), held_(false) {
    // Re-entered by the provider callbacks that run inside createContext
    // and destroyContext: the thread holding the gate passes.
    if (api_.lowestVersion_.load() <= 0 && api_.gateOwner_.load() != self()) {
        api_.callLock_.lock();
        api_.gateOwner_.store(self());
        held_ = true;
    }
}

void GPUOCLApi::CallGate::leave() {
    if (!held_) return;
    held_ = false;
    api_.gateOwner_.store(0);
    api_.callLock_.unlock();
}

// ---- lookups and errors ----

uint64_t GPUOCLApi::keyOf(const Context& context) {
    return handleOf(context.commandQueue);
}

void GPUOCLApi::requireInitialized(const char* operation, uint8_t device) {
    if (!initialized_.load()) raiseGPUError(internalError(device, gekNotInitialized), operation);
}

void GPUOCLApi::requireDevice(const char* operation, uint8_t device) {
    requireInitialized(operation, device);
    if (device >= deviceCount_) {
        raiseGPUError(internalError(device, gekInvalidDeviceRequested), operation);
    }
}

GPUOCLApi::Context* GPUOCLApi::ownContextOrNull() {
    return contexts_.owned(self());
}

GPUOCLApi::Context& GPUOCLApi::ownContext(const char* operation) {
    requireInitialized(operation, kNoDevice);
    Context* context = ownContextOrNull();
    if (context == nullptr) {
        raiseGPUError(internalError(kNoDevice, gekThreadIsNotInitialized), operation);
    }
    return *context;
}

void GPUOCLApi::raiseNative(uint8_t device, cl_int result, const char* operation,
                            const char* detail) {
    raiseGPUError(nativeError(device, result), operation, detail);
}

void GPUOCLApi::raiseIfFailed(const Context& context, cl_int result, const char* operation,
                              const char* detail) {
    if (result != CL_SUCCESS) raiseNative(context.device, result, operation, detail);
}

// ---- devices ----

uint8_t GPUOCLApi::getDeviceCount() {
    requireInitialized("GPUOCLApi::getDeviceCount", kNoDevice);
    return deviceCount_;
}

bool GPUOCLApi::testDevice(uint8_t device, std::string* log) {
    if (!GPUApi::testDevice(device, log)) return false;
    if (deviceVersions_[device] < kVersionWithRectangles) {
        appendLog(log, "This device does not support OpenCL 1.0\n");
        return false;
    }
    // The device's programs are made here as every later context makes
    // them: from the kept binary, else from source once.
    if (openClDetectionBuildsPrograms() && !buildProgramsAhead(device, log)) return false;
    if (everyProviderHasBinary(device)) return true;
    appendLog(log, "No binary found for this device\n");
    return false;
}

bool GPUOCLApi::everyProviderHasBinary(uint8_t device) {
    const OCLKernelProviderTable providers = oclKernelProviders();
    for (int i = 0; i < providers.rowCount; ++i) {
        if (!providers.rows[i].hasBinary(device)) return false;
    }
    return true;
}

bool GPUOCLApi::buildProgramsAhead(uint8_t device, std::string* log) {
    // A context made and destroyed at once: its source builds leave the
    // device's binaries behind, and a device whose programs do not build is
    // refused here instead of failing at every frame.
    if (ownsContext()) return true;
    std::string buildLog;
    try {
        createContext(device, false, &buildLog);
        destroyContext();
        return true;
    } catch (const GPUError& error) {
        if (error.kind() == gekGetModuleFailed) return true;  // no program: said below
        appendLog(log, "The GPU programs could not be built for this device:\n");
        appendLog(log, firstLines(buildLog, kBuildLogLines).c_str());
        return false;
    }
}

void GPUOCLApi::getDeviceName(uint8_t device, char* buffer, bool chipName) {
    requireDevice("GPUOCLApi::getDeviceName", device);
    std::memcpy(buffer, chipName ? deviceNames_[device] : boardNames_[device], kDeviceNameSize);
}

void GPUOCLApi::getDeviceMemory(uint8_t device, uint64_t* total, uint64_t* free) {
    static const char* const op = "GPUOCLApi::getDeviceMemory";
    requireDevice(op, device);
    cl_ulong bytes = 0;
    CallGate gate(*this);
    const cl_int r = driver().clGetDeviceInfo(deviceIds_[device], CL_DEVICE_GLOBAL_MEM_SIZE,
                                              sizeof bytes, &bytes, nullptr);
    gate.leave();
    if (r != CL_SUCCESS) raiseNative(device, r, op, "3");
    *total = bytes;
    *free = ~uint64_t(0);
}

uint32_t GPUOCLApi::getDeviceVersion() {
    return uint32_t(family_[ownContext("GPUOCLApi::getDeviceVersion").device]);
}

uint32_t GPUOCLApi::getDeviceVersion(uint8_t device) {
    requireDevice("GPUOCLApi::getDeviceVersion", device);
    return uint32_t(family_[device]);
}

// ---- init ----

void GPUOCLApi::init() {
    static const char* const op = "GPUOCLApi::init";
    if (initialized_.load()) raiseGPUError(internalError(kNoDevice, gekAlreadyInitialized), op);
    driver_ = openClDriver();
    if (driver_ == nullptr) raiseGPUError(internalError(kNoDevice, gekNoDeviceFound), op);
    const OpenClDevicePolicy& policy = openClDevicePolicy();
    const OpenClDriverTable& cl = driver();

    CallGate gate(*this);
    GPUErrorKind kind = gekNativeError;
    cl_int result = CL_SUCCESS;
    const char* tag = nullptr;
    const auto failed = [&](GPUErrorKind k, cl_int r, const char* t) {
        kind = k;
        result = r;
        tag = t;
        return false;
    };
    const auto steps = [&]() -> bool {
        cl_uint count = 0;
        cl_int r = cl.clGetPlatformIDs(0, nullptr, &count);
        if (r != CL_SUCCESS) return failed(gekNativeError, r, "1");
        if (count == 0) return failed(gekNoDeviceFound, 0, "2");
        std::vector<cl_platform_id> platforms(count);
        r = cl.clGetPlatformIDs(count, platforms.data(), nullptr);
        if (r != CL_SUCCESS) return failed(gekNativeError, r, "3");
        // The platform detection approved, not merely the first of the vendor.
        const cl_platform_id platform =
            acceptedOpenClPlatform(cl, platforms, policy.platformVendor);
        std::string text;
        if (platform == nullptr) return failed(gekNoDeviceFound, 0, "5");
        r = readOpenClText(platformInfo(cl, platform, CL_PLATFORM_PROFILE), &text);
        if (r != CL_SUCCESS) return failed(gekNativeError, r, "6");
        if (text != "FULL_PROFILE") return failed(gekNoDeviceFound, 0, "7");
        r = readOpenClText(platformInfo(cl, platform, CL_PLATFORM_VERSION), &text);
        if (r != CL_SUCCESS) return failed(gekNativeError, r, "8");
        int major = 0, minor = 0;
        parseOpenCLVersion(text.c_str(), &major, &minor, &driverBuild_[0], &driverBuild_[1]);
        if (major < 1) return failed(gekNoDeviceFound, 0, "9");
        platformVersion_ = major * 100 + minor;

        contextProperties_[0] = CL_CONTEXT_PLATFORM;
        contextProperties_[1] = reinterpret_cast<cl_context_properties>(platform);
        contextProperties_[2] = 0;
        clContext_ =
            cl.clCreateContextFromType(contextProperties_, policy.deviceType, nullptr, nullptr, &r);
        if (r != CL_SUCCESS || clContext_ == nullptr) {
            clContext_ = nullptr;
            return failed(gekNativeError, r, "A");
        }
        std::vector<unsigned char> bytes;
        bool sizeFailed = false;
        r = readOpenClInfo(contextInfo(cl, clContext_, CL_CONTEXT_DEVICES), &bytes, &sizeFailed);
        if (r != CL_SUCCESS) return failed(gekNativeError, r, sizeFailed ? "B" : "C");
        std::vector<cl_device_id> devices(bytes.size() / sizeof(cl_device_id));
        if (devices.empty()) return failed(gekNoDeviceFound, 0, "B");
        std::memcpy(devices.data(), bytes.data(), devices.size() * sizeof(cl_device_id));
        // The tables hold 16 devices; any further ones are not used.
        deviceCount_ = uint8_t(std::min<size_t>(devices.size(), kMaxDevices));
        std::copy_n(devices.begin(), deviceCount_, deviceIds_);
        lowestVersion_.store(platformVersion_);
        for (int i = 0; i < deviceCount_; ++i) {
            r = readDeviceText(cl, deviceIds_[i], CL_DEVICE_NAME, deviceNames_[i], &sizeFailed);
            if (r != CL_SUCCESS) return failed(gekNativeError, r, sizeFailed ? "D" : "E");
            const AmdChip chip = findAmdChip(deviceNames_[i]);
            family_[i] = chip.family;
            chipNumber_[i] = chip.chipNumber;
            r = readDeviceText(cl, deviceIds_[i], CL_DEVICE_BOARD_NAME_AMD, boardNames_[i],
                               &sizeFailed);
            if (sizeFailed) {
                std::memcpy(boardNames_[i], deviceNames_[i], kDeviceNameSize);
            } else if (r != CL_SUCCESS) {
                return failed(gekNativeError, r, "F");
            }
            r = readOpenClText(deviceInfo(cl, deviceIds_[i], CL_DEVICE_VERSION), &text);
            if (r != CL_SUCCESS) return failed(gekNativeError, r, "G");
            int buildMajor = 0, buildMinor = 0;
            parseOpenCLVersion(text.c_str(), &major, &minor, &buildMajor, &buildMinor);
            buildIdentities_[i] = readBuildIdentity(cl, deviceIds_[i]);
            deviceVersions_[i] = major * 100 + minor;
            if (major >= 1) {
                lowestVersion_.store(std::min(lowestVersion_.load(), deviceVersions_[i]));
            }
        }
        return true;
    };
    if (!steps()) {
        releaseInitState();
        gate.leave();
        raiseGPUError(kind == gekNativeError ? nativeError(kNoDevice, result)
                                             : internalError(kNoDevice, kind),
                      op, tag);
    }
    gate.leave();
    initialized_.store(true);
}

void GPUOCLApi::releaseInitState() {
    if (clContext_ != nullptr) driver().clReleaseContext(clContext_);
    clContext_ = nullptr;
    for (int i = 0; i < kMaxDevices; ++i) {
        deviceNames_[i][0] = '\0';
        boardNames_[i][0] = '\0';
        deviceIds_[i] = nullptr;
        buildIdentities_[i].clear();
        family_[i] = chipNumber_[i] = deviceVersions_[i] = 0;
    }
    deviceCount_ = 0;
    platformVersion_ = 0;
    driverBuild_[0] = driverBuild_[1] = 0;
    lowestVersion_.store(0);
}

// ---- contexts ----

void GPUOCLApi::setRectangleSupport(Context& context) const {
    const OpenClDevicePolicy& policy = openClDevicePolicy();
    const uint8_t d = context.device;
    const bool versions = rectangleCopyAllowed(context);
    const bool driverReady =
        policy.forceRectangleCopies ||
        buildAtLeast(driverBuild_,
                     chipNumber_[d] == kBonaireChip ? kBonaireRectangleBuild : kRectangleBuild);
    context.htodRectSupported = versions && driverReady;
    context.dtohRectSupported =
        versions && driverReady && (family_[d] >= kFirstGcnFamily || policy.forceRectangleCopies);
}

bool GPUOCLApi::rectangleCopyAllowed(const Context& context) const {
    return platformVersion_ > kVersionWithRectangles &&
           deviceVersions_[context.device] > kVersionWithRectangles;
}

void GPUOCLApi::createContext(uint8_t device, bool profiling) {
    createContext(device, profiling, nullptr);
}

void GPUOCLApi::createContext(uint8_t device, bool profiling, std::string* buildLog) {
    static const char* const op = "GPUOCLApi::createContext";
    requireInitialized(op, device);
    if (ownContextOrNull() != nullptr) {
        raiseGPUError(internalError(device, gekAlreadyInitialized), op);
    }
    requireDevice(op, device);
    if (gpuFaultFires(GpuFaultKind::context)) raiseNative(device, CL_OUT_OF_RESOURCES, op, "0");
    const OpenClDriverTable& cl = driver();
    auto created = std::make_unique<Context>();
    Context& context = *created;
    context.device = device;
    context.deviceId = deviceIds_[device];
    {
        CallGate gate(*this);
        const char* tag = "1";
        size_t groupSize = 0;
        cl_uint addressBits = 0;
        cl_int r = cl.clGetDeviceInfo(context.deviceId, CL_DEVICE_MAX_WORK_GROUP_SIZE,
                                      sizeof groupSize, &groupSize, nullptr);
        if (r == CL_SUCCESS) {
            // One entry per dimension of the device, which may have more
            // than the three that launches use.
            std::vector<size_t> itemSizes;
            r = readOpenClList(deviceInfo(cl, context.deviceId, CL_DEVICE_MAX_WORK_ITEM_SIZES),
                               &itemSizes);
            itemSizes.resize(std::max<size_t>(itemSizes.size(), 3), 0);
            std::copy_n(itemSizes.begin(), 3, context.maxWorkItemSizes);
        }
        if (r == CL_SUCCESS) {
            r = cl.clGetDeviceInfo(context.deviceId, CL_DEVICE_ADDRESS_BITS, sizeof addressBits,
                                   &addressBits, nullptr);
        }
        if (r == CL_SUCCESS) {
            std::string extensions;
            bool sizeFailed = false;
            r = readOpenClText(deviceInfo(cl, context.deviceId, CL_DEVICE_EXTENSIONS), &extensions,
                               &sizeFailed);
            tag = sizeFailed ? "2" : "3";
            context.byteAddressableStore =
                extensions.find("cl_khr_byte_addressable_store") != std::string::npos;
        }
        if (r == CL_SUCCESS) {
            tag = "4";
            context.commandQueue = cl.clCreateCommandQueue(
                clContext_, context.deviceId, profiling ? CL_QUEUE_PROFILING_ENABLE : 0, &r);
        }
        gate.leave();
        if (r != CL_SUCCESS) raiseNative(device, r, op, tag);
        context.maxWorkGroupSize = groupSize;
        context.addressBits = addressBits;
    }
    context.ownerThread = self();
    setRectangleSupport(context);
    const OCLKernelProviderTable providers = oclKernelProviders();
    if (!contexts_.add(created, kMaxContexts)) {
        {
            CallGate gate(*this);
            cl.clReleaseCommandQueue(context.commandQueue);
        }
        raiseNative(device, CL_OUT_OF_RESOURCES, op, "5");
    }
    std::string log;
    const GPUError failure = buildPrograms(context, providers, &log);
    if (failure.code() == 0) return;
    if (buildLog != nullptr) *buildLog = log;
    try {
        destroyContext();
    } catch (const GPUError&) {
        // Not reported for a context whose build stopped early.
    }
    raiseGPUError(failure, op, log.substr(0, kBuildLogDetail).c_str());
}

GPUError GPUOCLApi::buildPrograms(Context& context, const OCLKernelProviderTable& providers,
                                  std::string* buildLog) {
    OpenClProgramStore::Request request{};
    request.cl = &driver();
    request.context = clContext_;
    request.device = context.deviceId;
    request.deviceIdentity = buildIdentities_[context.device].c_str();
    request.imageIsSource = openClDevicePolicy().programsFromSource;
    request.options = programBuildOptions(context.device);
    CallGate gate(*this);
    for (int i = 0; i < providers.rowCount; ++i) {
        const OCLKernelImageProvider& provider = providers.rows[i];
        if (!provider.getBinary(&request.image, &request.length)) {
            return internalError(context.device, gekGetModuleFailed);
        }
        if (request.image == nullptr || request.length == 0) {
            return internalError(context.device, gekNoSourceToLoad);
        }
        cl_int r = CL_SUCCESS;
        context.programs[i] = OpenClProgramStore::instance().build(request, &r, buildLog);
        if (r != CL_SUCCESS) return nativeError(context.device, r);
        if (!provider.onProgramBuilt(context.device, context.deviceId, context.programs[i])) {
            return internalError(context.device, gekInitThreadDataFailed);
        }
        context.programCount = i + 1;
    }
    return GPUError(0u);
}

const char* GPUOCLApi::programBuildOptions(uint8_t device) const {
    // Division and square root as exact as on the CPU and the CUDA devices;
    // the option exists from OpenCL 1.2 on.
    return deviceVersions_[device] >= kVersionWithRoundedDivide
               ? "-cl-fp32-correctly-rounded-divide-sqrt"
               : "";
}

void GPUOCLApi::acquireContext(uint64_t contextKey) {
    static const char* const op = "GPUOCLApi::acquireContext";
    requireInitialized(op, kNoDevice);
    if (Context* own = ownContextOrNull()) {
        raiseGPUError(internalError(own->device, gekAlreadyInitialized), op);
    }
    if (gpuFaultFires(GpuFaultKind::context)) raiseNative(kNoDevice, CL_OUT_OF_RESOURCES, op);
    if (contexts_.claimParked(contextKey, self(), &GPUOCLApi::keyOf) == nullptr) {
        raiseGPUError(internalError(kNoDevice, gekInvalidGPUContext), op);
    }
    const OCLKernelProviderTable providers = oclKernelProviders();
    for (int i = 0; i < providers.rowCount; ++i) providers.rows[i].attach(contextKey);
}

void GPUOCLApi::destroyContext() {
    static const char* const op = "GPUOCLApi::destroyContext";
    Context& context = ownContext(op);
    const OpenClDriverTable& cl = driver();
    const OCLKernelProviderTable providers = oclKernelProviders();
    cl_int kept = CL_SUCCESS;
    const char* keptDetail = nullptr;
    {
        CallGate gate(*this);
        for (int i = 0; i < std::min(context.programCount, providers.rowCount); ++i) {
            providers.rows[i].release();
        }
        for (cl_program program : context.programs) {
            if (program == nullptr) continue;
            const cl_int r = cl.clReleaseProgram(program);
            if (r != CL_SUCCESS && kept == CL_SUCCESS) {
                kept = r;
                keptDetail = "1";
            }
        }
        const cl_int r = cl.clReleaseCommandQueue(context.commandQueue);
        if (r != CL_SUCCESS && kept == CL_SUCCESS) {
            kept = r;
            keptDetail = "2";
        }
    }
    const uint8_t device = context.device;
    const bool complete = context.programCount == providers.rowCount;
    contexts_.remove(&context);
    if (complete && kept != CL_SUCCESS) raiseNative(device, kept, op, keptDetail);
}

void GPUOCLApi::releaseContext(uint64_t* contextKey) {
    Context& context = ownContext("GPUOCLApi::releaseContext");
    const uint64_t key = keyOf(context);
    contexts_.park(context);
    *contextKey = key;
    const OCLKernelProviderTable providers = oclKernelProviders();
    for (int i = 0; i < providers.rowCount; ++i) providers.rows[i].detach(key);
}

GPUOCLApi::~GPUOCLApi() {
    for (uint64_t key : contexts_.parkedKeysNewestFirst(&GPUOCLApi::keyOf)) {
        try {
            acquireContext(key);
            destroyContext();
        } catch (const GPUError&) {
            // Reported; the rest are still destroyed.
        }
    }
    if (driver_ == nullptr) return;
    CallGate gate(*this);
    for (const PinnedRange& range : pinned_.takeAll()) {
        driver().clReleaseMemObject(memOf(range.handle));
    }
    if (clContext_ != nullptr) driver().clReleaseContext(clContext_);
    clContext_ = nullptr;
}

// ---- per-thread state ----

bool GPUOCLApi::getByteAddressableStoreSupported() {
    return ownContext("GPUOCLApi::getByteAddressableStoreSupported").byteAddressableStore;
}

void GPUOCLApi::synchronize() {
    static const char* const op = "GPUOCLApi::synchronize";
    Context& context = ownContext(op);
    CallGate gate(*this);
    const cl_int r = driver().clFinish(context.commandQueue);
    gate.leave();
    raiseIfFailed(context, r, op);
    context.synchronized = true;
}

void GPUOCLApi::ensureSynchronized() {
    if (!ownContext("GPUOCLApi::ensureSynchronized").synchronized) synchronize();
}

uint32_t GPUOCLApi::getMaxWorkGroupSize() {
    return uint32_t(ownContext("GPUOCLApi::getMaxWorkGroupSize").maxWorkGroupSize);
}

uint8_t GPUOCLApi::getCurrentDeviceNumber() {
    return ownContext("GPUOCLApi::getCurrentDeviceNumber").device;
}

const char* GPUOCLApi::getErrorString(int16_t nativeResult) {
    return openClErrorText(nativeResult);
}

cl_command_queue GPUOCLApi::queue() {
    return ownContext("GPUOCLApi::queue").commandQueue;
}

cl_context GPUOCLApi::context() {
    requireInitialized("GPUOCLApi::context", kNoDevice);
    return clContext_;
}

void GPUOCLApi::markAsNotSynchronized() {
    ownContext("GPUOCLApi::markAsNotSynchronized").synchronized = false;
}

bool GPUOCLApi::isGCNDevice() {
    return family_[ownContext("GPUOCLApi::isGCNDevice").device] >= kFirstGcnFamily;
}

bool GPUOCLApi::getHtoDRectSupported() {
    if (!initialized_.load()) return false;
    const Context* context = ownContextOrNull();
    return context != nullptr && context->htodRectSupported;
}

bool GPUOCLApi::getDtoHRectSupported() {
    if (!initialized_.load()) return false;
    const Context* context = ownContextOrNull();
    return context != nullptr && context->dtohRectSupported;
}

cl_int GPUOCLApi::enqueueKernel(cl_kernel kernel, const uint32_t grid[3], const uint32_t block[3]) {
    Context* context = ownContextOrNull();
    if (context == nullptr) return CL_INVALID_COMMAND_QUEUE;
    size_t global[3];
    size_t local[3];
    uint64_t groupItems = 1;
    for (int d = 0; d < 3; ++d) {
        const uint64_t items = uint64_t(grid[d]) * uint64_t(block[d]);
        if (block[d] > context->maxWorkItemSizes[d]) return CL_INVALID_WORK_ITEM_SIZE;
        if (context->addressBits < 64 && (items >> context->addressBits) != 0) {
            return CL_INVALID_GLOBAL_WORK_SIZE;
        }
        global[d] = size_t(items);
        local[d] = block[d];
        groupItems *= block[d];
    }
    if (groupItems > context->maxWorkGroupSize) return CL_INVALID_WORK_GROUP_SIZE;
    const cl_int r = driver().clEnqueueNDRangeKernel(context->commandQueue, kernel, 3, nullptr,
                                                     global, local, 0, nullptr, nullptr);
    if (r == CL_SUCCESS) context->synchronized = false;
    return r;
}

// ---- memory ----

uint64_t GPUOCLApi::mallocGPU(uint64_t bytes) {
    static const char* const op = "GPUOCLApi::mallocGPU";
    if (!initialized_.load()) {
        reportGPUError(internalError(kNoDevice, gekNotInitialized), op);
        return 0;
    }
    Context* context = ownContextOrNull();
    if (context == nullptr) {
        reportGPUError(internalError(kNoDevice, gekThreadIsNotInitialized), op);
        return 0;
    }
    cl_int r = CL_INVALID_BUFFER_SIZE;
    cl_mem buffer = nullptr;
    if (gpuFaultFires(GpuFaultKind::allocation)) {
        r = CL_MEM_OBJECT_ALLOCATION_FAILURE;
    } else if (bytes <= kLargestBuffer) {
        CallGate gate(*this);
        buffer = driver().clCreateBuffer(
            clContext_, CL_MEM_READ_WRITE,
            size_t((bytes + kBufferAlignment - 1) & ~(kBufferAlignment - 1)), nullptr, &r);
    }
    if (r != CL_SUCCESS) {
        const GPUError error = nativeError(context->device, r);
        char text[kGpuErrorTextSize];
        formatGPUError(error, text);
        logError(text);
        logError(
            "GPU failed to allocate the requested amount of memory.\nTry to reduce the amount of "
            "used GPU memory in Preferences > Performance.");
        throw error;
    }
    UpdateMallocGPUStats(context->device, keyOf(*context), handleOf(buffer), int64_t(bytes));
    return handleOf(buffer);
}

void GPUOCLApi::freeGPU(uint64_t address) {
    static const char* const op = "GPUOCLApi::freeGPU";
    Context& context = ownContext(op);
    CallGate gate(*this);
    const cl_int r = driver().clReleaseMemObject(memOf(address));
    gate.leave();
    raiseIfFailed(context, r, op);
    UpdateMallocGPUStats(context.device, keyOf(context), address, -1);
}

void* GPUOCLApi::mallocPinned(uint64_t) {
    reportGPUError(internalError(kNoDevice, gekNotSupported), "GPUOCLApi::mallocPinned");
    return nullptr;
}

void GPUOCLApi::freePinned(void*) {
    raiseGPUError(internalError(kNoDevice, gekNotSupported), "GPUOCLApi::freePinned");
}

bool GPUOCLApi::pinMemory(void* host, uint64_t bytes) {
    if (!initialized_.load()) {
        reportGPUError(internalError(0, gekNotInitialized), "GPUOCLApi::pinMemory");
        return false;
    }
    cl_int r = CL_SUCCESS;
    cl_mem buffer = nullptr;
    {
        CallGate gate(*this);
        buffer = driver().clCreateBuffer(clContext_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR,
                                         size_t(bytes), host, &r);
    }
    if (r != CL_SUCCESS) return false;
    if (pinned_.add({static_cast<const uint8_t*>(host), handleOf(buffer), bytes})) return true;
    // The table is full: the range stays unpinned and the table as it was.
    CallGate gate(*this);
    driver().clReleaseMemObject(buffer);
    return false;
}

void GPUOCLApi::unpinMemory(void* host) {
    PinnedRange removed{};
    if (!pinned_.removeStartingAt(host, &removed)) return;
    CallGate gate(*this);
    driver().clReleaseMemObject(memOf(removed.handle));
}

// ---- copies ----

void GPUOCLApi::finishCopy(Context& context, cl_int result, const char* operation,
                           const char* detail) {
    raiseIfFailed(context, result, operation, detail);
    context.synchronized = true;
}

void GPUOCLApi::memcpyHtoD(const void* source, uint64_t destination, uint32_t bytes,
                           uint64_t destinationOffset) {
    static const char* const op = "GPUOCLApi::memcpyHtoD";
    Context& context = ownContext(op);
    if (gpuFaultFires(GpuFaultKind::copy)) raiseNative(context.device, CL_OUT_OF_RESOURCES, op);
    const OpenClDriverTable& cl = driver();
    cl_command_queue q = context.commandQueue;
    PinnedRange pin{};
    const char* detail = "3";
    cl_int r = CL_SUCCESS;
    CallGate gate(*this);
    if (pinned_.findCovering(source, bytes, &pin)) {
        const size_t offset = size_t(static_cast<const uint8_t*>(source) - pin.host);
        detail = "1";
        r = cl.clEnqueueCopyBuffer(q, memOf(pin.handle), memOf(destination), offset,
                                   size_t(destinationOffset), bytes, 0, nullptr, nullptr);
        if (r == CL_SUCCESS) {
            detail = "2";
            r = cl.clFinish(q);
        }
    } else {
        r = cl.clEnqueueWriteBuffer(q, memOf(destination), CL_TRUE, size_t(destinationOffset),
                                    bytes, source, 0, nullptr, nullptr);
    }
    gate.leave();
    finishCopy(context, r, op, detail);
}

void GPUOCLApi::memcpyDtoH(uint64_t source, void* destination, uint32_t bytes,
                           uint64_t sourceOffset) {
    static const char* const op = "GPUOCLApi::memcpyDtoH";
    Context& context = ownContext(op);
    if (gpuFaultFires(GpuFaultKind::copy)) raiseNative(context.device, CL_OUT_OF_RESOURCES, op);
    const OpenClDriverTable& cl = driver();
    cl_command_queue q = context.commandQueue;
    PinnedRange pin{};
    cl_int r = CL_SUCCESS;
    CallGate gate(*this);
    if (pinned_.findCovering(destination, bytes, &pin)) {
        const size_t offset = size_t(static_cast<const uint8_t*>(destination) - pin.host);
        r = cl.clEnqueueCopyBuffer(q, memOf(source), memOf(pin.handle), size_t(sourceOffset),
                                   offset, bytes, 0, nullptr, nullptr);
        if (r == CL_SUCCESS) r = cl.clFinish(q);
    } else {
        r = cl.clEnqueueReadBuffer(q, memOf(source), CL_TRUE, size_t(sourceOffset), bytes,
                                   destination, 0, nullptr, nullptr);
    }
    gate.leave();
    finishCopy(context, r, op, nullptr);
}

void GPUOCLApi::memcpyHtoDRect(const void* source, uint64_t sourceX, uint64_t sourceRow,
                               uint64_t sourcePitch, uint64_t destination, uint64_t destinationX,
                               uint64_t destinationRow, uint64_t destinationPitch, uint64_t width,
                               uint64_t height) {
    static const char* const op = "GPUOCLApi::memcpyHtoDRect";
    Context& context = ownContext(op);
    if (gpuFaultFires(GpuFaultKind::copy)) raiseNative(context.device, CL_OUT_OF_RESOURCES, op);
    // The caller believes the data arrives: a device that cannot copy
    // rectangles says so instead of skipping the copy.
    if (!rectangleCopyAllowed(context)) {
        raiseGPUError(internalError(context.device, gekNotSupported), op);
    }
    const OpenClDriverTable& cl = driver();
    cl_command_queue q = context.commandQueue;
    const size_t region[3] = {size_t(width), size_t(height), 1};
    const uint8_t* first = static_cast<const uint8_t*>(source) + sourceRow * sourcePitch + sourceX;
    PinnedRange pin{};
    const char* detail = "3";
    cl_int r = CL_SUCCESS;
    CallGate gate(*this);
    if (pinned_.findCovering(first, rectangleSpan(width, height, sourcePitch), &pin)) {
        const size_t from[3] = {size_t(sourceX + (static_cast<const uint8_t*>(source) - pin.host)),
                                size_t(sourceRow), 0};
        const size_t to[3] = {size_t(destinationX), size_t(destinationRow), 0};
        detail = "1";
        r = cl.clEnqueueCopyBufferRect(q, memOf(pin.handle), memOf(destination), from, to, region,
                                       size_t(sourcePitch), 0, size_t(destinationPitch), 0, 0,
                                       nullptr, nullptr);
        if (r == CL_SUCCESS) {
            detail = "2";
            r = cl.clFinish(q);
        }
    } else {
        const size_t bufferOrigin[3] = {size_t(destinationX), size_t(destinationRow), 0};
        const size_t hostOrigin[3] = {size_t(sourceX), size_t(sourceRow), 0};
        r = cl.clEnqueueWriteBufferRect(q, memOf(destination), CL_TRUE, bufferOrigin, hostOrigin,
                                        region, size_t(destinationPitch), 0, size_t(sourcePitch), 0,
                                        source, 0, nullptr, nullptr);
    }
    gate.leave();
    finishCopy(context, r, op, detail);
}

void GPUOCLApi::memcpyDtoHRect(uint64_t source, uint64_t sourceX, uint64_t sourceRow,
                               uint64_t sourcePitch, void* destination, uint64_t destinationX,
                               uint64_t destinationRow, uint64_t destinationPitch, uint64_t width,
                               uint64_t height) {
    static const char* const op = "GPUOCLApi::memcpyDtoHRect";
    Context& context = ownContext(op);
    if (gpuFaultFires(GpuFaultKind::copy)) raiseNative(context.device, CL_OUT_OF_RESOURCES, op);
    if (!rectangleCopyAllowed(context)) {
        raiseGPUError(internalError(context.device, gekNotSupported), op);
    }
    const OpenClDriverTable& cl = driver();
    cl_command_queue q = context.commandQueue;
    const size_t region[3] = {size_t(width), size_t(height), 1};
    uint8_t* first =
        static_cast<uint8_t*>(destination) + destinationRow * destinationPitch + destinationX;
    PinnedRange pin{};
    const char* detail = "3";
    cl_int r = CL_SUCCESS;
    CallGate gate(*this);
    if (pinned_.findCovering(first, rectangleSpan(width, height, destinationPitch), &pin)) {
        const size_t from[3] = {size_t(sourceX), size_t(sourceRow), 0};
        const size_t to[3] = {
            size_t(destinationX + (static_cast<const uint8_t*>(destination) - pin.host)),
            size_t(destinationRow), 0};
        detail = "1";
        r = cl.clEnqueueCopyBufferRect(q, memOf(source), memOf(pin.handle), from, to, region,
                                       size_t(sourcePitch), 0, size_t(destinationPitch), 0, 0,
                                       nullptr, nullptr);
        if (r == CL_SUCCESS) {
            detail = "2";
            r = cl.clFinish(q);
        }
    } else {
        const size_t bufferOrigin[3] = {size_t(sourceX), size_t(sourceRow), 0};
        const size_t hostOrigin[3] = {size_t(destinationX), size_t(destinationRow), 0};
        r = cl.clEnqueueReadBufferRect(q, memOf(source), CL_TRUE, bufferOrigin, hostOrigin, region,
                                       size_t(sourcePitch), 0, size_t(destinationPitch), 0,
                                       destination, 0, nullptr, nullptr);
    }
    gate.leave();
    finishCopy(context, r, op, detail);
}

void GPUOCLApi::memcpyDtoD(uint64_t source, uint64_t destination, uint32_t bytes) {
    static const char* const op = "GPUOCLApi::memcpyDtoD";
    Context& context = ownContext(op);
    if (gpuFaultFires(GpuFaultKind::copy)) raiseNative(context.device, CL_OUT_OF_RESOURCES, op);
    CallGate gate(*this);
    const cl_int r = driver().clEnqueueCopyBuffer(
        context.commandQueue, memOf(source), memOf(destination), 0, 0, bytes, 0, nullptr, nullptr);
    gate.leave();
    raiseIfFailed(context, r, op);
    context.synchronized = false;
}

// ---- events ----

uint64_t GPUOCLApi::createEvent(bool) {
    static const char* const op = "GPUOCLApi::createEvent";
    Context& context = ownContext(op);
    cl_event event = nullptr;
    CallGate gate(*this);
    const cl_int r = driver().clEnqueueMarkerWithWaitList(context.commandQueue, 0, nullptr, &event);
    gate.leave();
    raiseIfFailed(context, r, op);
    context.synchronized = false;
    return handleOf(event);
}

void GPUOCLApi::waitAndDestroyEvent(uint64_t& event) {
    const uint64_t marker = event;
    event = 0;
    if (marker != 0) destroyEvent(marker);
}

void GPUOCLApi::destroyEvent(uint64_t event) {
    static const char* const op = "GPUOCLApi::destroyEvent";
    Context& context = ownContext(op);
    CallGate gate(*this);
    const cl_int r = driver().clReleaseEvent(reinterpret_cast<cl_event>(uintptr_t(event)));
    gate.leave();
    raiseIfFailed(context, r, op);
}

int64_t GPUOCLApi::timeBetweenEvents(uint64_t start, uint64_t end) {
    static const char* const op = "GPUOCLApi::timeBetweenEvents";
    Context& context = ownContext(op);
    cl_ulong started = 0;
    cl_ulong ended = 0;
    CallGate gate(*this);
    cl_int r = driver().clGetEventProfilingInfo(reinterpret_cast<cl_event>(uintptr_t(start)),
                                                CL_PROFILING_COMMAND_END, sizeof started, &started,
                                                nullptr);
    const char* detail = "PIS";
    if (r == CL_SUCCESS) {
        detail = "PIF";
        r = driver().clGetEventProfilingInfo(reinterpret_cast<cl_event>(uintptr_t(end)),
                                             CL_PROFILING_COMMAND_END, sizeof ended, &ended,
                                             nullptr);
    }
    gate.leave();
    raiseIfFailed(context, r, op, detail);
    return int64_t(ended - started);
}

}  // namespace lumora
