/*
 * Imitates the CUDA driver in host memory so that GPU code can be tested without a device.
 * Constructing a FakeCudaDriver makes it the active one and installs its table of free functions;
 * each of them locks the driver, records its name, returns an injected error if one is due, and
 * otherwise works on the driver's handles and memory. Contexts are kept in one stack per thread,
 * and device memory is a set of byte blocks found by address. Copies are finished before the call
 * returns, also the asynchronous ones, while a launch runs no kernel. Tests steer and read the
 * driver through methods that take the same mutex.
 */
#include "FakeCudaDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumora {

using namespace cuda;

namespace {

// Driver entries carry no object pointer, so they reach the driver through this one. The driver
// constructed last is the active one.
FakeCudaDriver* instance = nullptr;

// Handles are numbers dressed as pointers and must not be dereferenced. All kinds share one
// counter, so a stream never equals an event: counter 3 gives 48, and the next handle is 64. The
// caller holds the mutex.
template <typename Handle>
Handle newHandle(FakeCudaDriver& d) {
    return reinterpret_cast<Handle>(uintptr_t(d.nextHandle++ * 16));
}

// Declares d and a lock that lasts to the end of the function, and may return from it, so it has
// to be the first statement. An injected error therefore leaves the state unchanged. The mutex is
// not recursive: a function that uses this must not call the public methods that lock. The name is
// the one tests pass to failCall and callCount, with its _v2 suffix where it has one.
#define FAKE_ENTER(name)                               \
    FakeCudaDriver& d = FakeCudaDriver::active();      \
    std::lock_guard<std::mutex> lock(d.mutex);         \
    {                                                  \
        CUresult injected = 0;                         \
        if (d.enter(name, &injected)) return injected; \
    }

// A device handle is simply its index. With one device, 0 is valid while -1 and 1 are not.
bool validDevice(FakeCudaDriver& d, CUdevice device) {
    return device >= 0 && device < CUdevice(d.devices.size());
}

// The new context goes on top of the calling thread's stack and so becomes current, as in CUDA.
// For a bad device the output is left untouched.
CUresult createContextLocked(FakeCudaDriver& d, CUcontext* context, CUdevice device) {
    if (!validDevice(d, device)) return CUDA_ERROR_INVALID_DEVICE;
    *context = newHandle<CUcontext>(d);
    d.contexts[*context] = {device};
    d.stackOfThisThread().push_back(*context);
    return CUDA_SUCCESS;
}

CUresult fakeInit(unsigned int) {
    FAKE_ENTER("cuInit");
    return CUDA_SUCCESS;
}
CUresult fakeDriverGetVersion(int* version) {
    FAKE_ENTER("cuDriverGetVersion");
    *version = d.driverVersion;
    return CUDA_SUCCESS;
}
CUresult fakeGetErrorString(CUresult error, const char** text) {
    FAKE_ENTER("cuGetErrorString");
    *text = FakeCudaDriver::textOf(error);
    return CUDA_SUCCESS;
}
CUresult fakeDeviceGetCount(int* count) {
    FAKE_ENTER("cuDeviceGetCount");
    *count = int(d.devices.size());
    return CUDA_SUCCESS;
}
CUresult fakeDeviceGet(CUdevice* device, int ordinal) {
    FAKE_ENTER("cuDeviceGet");
    if (!validDevice(d, ordinal)) return CUDA_ERROR_INVALID_DEVICE;
    *device = ordinal;
    return CUDA_SUCCESS;
}
CUresult fakeDeviceGetName(char* name, int length, CUdevice device) {
    FAKE_ENTER("cuDeviceGetName");
    if (!validDevice(d, device)) return CUDA_ERROR_INVALID_DEVICE;
    // A name that does not fit is cut short, and the result still ends with a zero byte.
    std::snprintf(name, size_t(length), "%s", d.devices[device].name.c_str());
    return CUDA_SUCCESS;
}
CUresult fakeDeviceGetAttribute(int* value, int32_t attribute, CUdevice device) {
    FAKE_ENTER("cuDeviceGetAttribute");
    if (!validDevice(d, device)) return CUDA_ERROR_INVALID_DEVICE;
    const FakeCudaDriver::Device& info = d.devices[device];
    switch (attribute) {
        case CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK:
            *value = info.maxThreadsPerBlock;
            break;
        case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR:
            *value = info.major;
            break;
        case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR:
            *value = info.minor;
            break;
        // Just the three attributes above are answered. Code that asks for another one gets an
        // error until a case is added here.
        default:
            return CUDA_ERROR_INVALID_VALUE;
    }
    return CUDA_SUCCESS;
}
CUresult fakeDeviceTotalMem(size_t* bytes, CUdevice device) {
    FAKE_ENTER("cuDeviceTotalMem_v2");
    if (!validDevice(d, device)) return CUDA_ERROR_INVALID_DEVICE;
    *bytes = d.devices[device].totalBytes;
    return CUDA_SUCCESS;
}
// The extra parameters and the flags are ignored, so both creation entries give the same context.
CUresult fakeCtxCreateV4(CUcontext* context, void*, unsigned int, CUdevice device) {
    FAKE_ENTER("cuCtxCreate_v4");
    return createContextLocked(d, context, device);
}
CUresult fakeCtxCreateV2(CUcontext* context, unsigned int, CUdevice device) {
    FAKE_ENTER("cuCtxCreate_v2");
    return createContextLocked(d, context, device);
}
CUresult fakeCtxDestroy(CUcontext context) {
    FAKE_ENTER("cuCtxDestroy_v2");
    // A context that was already destroyed is no longer in the map, so a second destroy is an
    // error.
    if (d.contexts.erase(context) == 0) return CUDA_ERROR_INVALID_CONTEXT;
    auto& stack = d.stackOfThisThread();
    // Removes each entry of the context, as it may have been pushed more than once. Blocks,
    // modules, streams and events are not removed with it, so the live counts still show what the
    // caller did not free.
    stack.erase(std::remove(stack.begin(), stack.end(), context), stack.end());
    return CUDA_SUCCESS;
}
CUresult fakeCtxPush(CUcontext context) {
    FAKE_ENTER("cuCtxPushCurrent_v2");
    if (d.contexts.count(context) == 0) return CUDA_ERROR_INVALID_CONTEXT;
    d.stackOfThisThread().push_back(context);
    return CUDA_SUCCESS;
}
CUresult fakeCtxPop(CUcontext* context) {
    // Popping ends the context's turn on this thread but does not destroy it, so it can be pushed
    // again on another one.
    FAKE_ENTER("cuCtxPopCurrent_v2");
    auto& stack = d.stackOfThisThread();
    if (stack.empty()) return CUDA_ERROR_INVALID_CONTEXT;
    *context = stack.back();
    stack.pop_back();
    return CUDA_SUCCESS;
}
CUresult fakeCtxSynchronize() {
    FAKE_ENTER("cuCtxSynchronize");
    return d.currentContext() != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_CONTEXT;
}
CUresult fakeMemGetInfo(size_t* freeBytes, size_t* totalBytes) {
    FAKE_ENTER("cuMemGetInfo_v2");
    const CUcontext context = d.currentContext();
    if (context == nullptr) return CUDA_ERROR_INVALID_CONTEXT;
    // The figures come from the device description and do not change with allocations.
    const FakeCudaDriver::Device& info = d.devices[d.contexts[context].device];
    *freeBytes = info.freeBytes;
    *totalBytes = info.totalBytes;
    return CUDA_SUCCESS;
}
CUresult fakeMemAlloc(CUdeviceptr* address, size_t bytes) {
    FAKE_ENTER("cuMemAlloc_v2");
    if (d.currentContext() == nullptr) return CUDA_ERROR_INVALID_CONTEXT;
    // A request above 1 GiB fails whatever the device claims to have free, which gives tests a
    // sure way to run out of memory. Exactly 1 GiB still passes.
    if (bytes > (size_t(1) << 30)) return CUDA_ERROR_OUT_OF_MEMORY;
    *address = d.nextAddress;
    // Rounds up to whole 4096-byte pages and adds one page as a gap: 4112 bytes move the next
    // address on by 8192 + 4096 = 12288. The gap keeps a small overrun from landing in the next
    // block, and addresses are not used again after a free.
    d.nextAddress += (bytes + 4095) / 4096 * 4096 + 4096;
    // Fresh memory is zero, so a test can tell whether a copy arrived.
    d.blocks[*address].bytes.assign(bytes, 0);
    return CUDA_SUCCESS;
}
CUresult fakeMemFree(CUdeviceptr address) {
    FAKE_ENTER("cuMemFree_v2");
    // Needs the exact start address. An address inside a block, or one already freed, is an error.
    return d.blocks.erase(address) != 0 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}
CUresult fakeMemHostAlloc(void** host, size_t bytes, unsigned int) {
    FAKE_ENTER("cuMemHostAlloc");
    if (d.currentContext() == nullptr) return CUDA_ERROR_INVALID_CONTEXT;
    *host = std::malloc(std::max<size_t>(bytes, 1));
    d.hostBlocks.insert(*host);
    return CUDA_SUCCESS;
}
CUresult fakeMemFreeHost(void* host) {
    FAKE_ENTER("cuMemFreeHost");
    // The pointer is looked up before it is freed, so a double free gives an error code and does
    // not damage the heap.
    if (d.hostBlocks.erase(host) == 0) return CUDA_ERROR_INVALID_VALUE;
    std::free(host);
    return CUDA_SUCCESS;
}
CUresult fakeHostRegister(void* host, size_t, unsigned int) {
    FAKE_ENTER("cuMemHostRegister_v2");
    if (d.currentContext() == nullptr) return CUDA_ERROR_INVALID_CONTEXT;
    // Remembers the start pointer alone. The size is ignored.
    d.registered.insert(host);
    return CUDA_SUCCESS;
}
CUresult fakeHostUnregister(void* host) {
    FAKE_ENTER("cuMemHostUnregister");
    // 713 is the answer for a pointer that is not registered, which includes a second unregister.
    return d.registered.erase(host) != 0 ? CUDA_SUCCESS : 713;
}

// resolve gives null for a range outside a block, so this test is also the bounds check of device
// addresses. memmove allows source and destination to overlap within one block.
CUresult copyLocked(FakeCudaDriver& d, void* to, const void* from, size_t bytes) {
    if (to == nullptr || from == nullptr) return CUDA_ERROR_INVALID_VALUE;
    std::memmove(to, from, bytes);
    return CUDA_SUCCESS;
}
CUresult fakeHtoD(CUdeviceptr destination, const void* source, size_t bytes) {
    FAKE_ENTER("cuMemcpyHtoD_v2");
    return copyLocked(d, d.resolve(destination, bytes), source, bytes);
}
// The stream is ignored and the bytes are in place on return. A real driver gives no such promise,
// so a test that passes here does not prove that the code under test waits.
CUresult fakeHtoDAsync(CUdeviceptr destination, const void* source, size_t bytes, CUstream) {
    FAKE_ENTER("cuMemcpyHtoDAsync_v2");
    return copyLocked(d, d.resolve(destination, bytes), source, bytes);
}
CUresult fakeDtoH(void* destination, CUdeviceptr source, size_t bytes) {
    FAKE_ENTER("cuMemcpyDtoH_v2");
    return copyLocked(d, destination, d.resolve(source, bytes), bytes);
}
CUresult fakeDtoHAsync(void* destination, CUdeviceptr source, size_t bytes, CUstream) {
    FAKE_ENTER("cuMemcpyDtoHAsync_v2");
    return copyLocked(d, destination, d.resolve(source, bytes), bytes);
}
CUresult fakeDtoD(CUdeviceptr destination, CUdeviceptr source, size_t bytes) {
    FAKE_ENTER("cuMemcpyDtoD_v2");
    return copyLocked(d, d.resolve(destination, bytes), d.resolve(source, bytes), bytes);
}
CUresult fakeDtoDAsync(CUdeviceptr destination, CUdeviceptr source, size_t bytes, CUstream) {
    FAKE_ENTER("cuMemcpyDtoDAsync_v2");
    return copyLocked(d, d.resolve(destination, bytes), d.resolve(source, bytes), bytes);
}
// Copies row by row and checks just the bytes of each row, so the last row need not have its full
// pitch. A bad row ends the copy with the earlier rows already written, and a height of 0
// succeeds.
CUresult copy2DLocked(FakeCudaDriver& d, const CUDA_MEMCPY2D* c) {
    for (size_t row = 0; row < c->Height; ++row) {
        // With srcY 2, a pitch of 256 and srcXInBytes 16, row 1 starts at 3 * 256 + 16 = 784.
        const size_t from = (c->srcY + row) * c->srcPitch + c->srcXInBytes;
        const size_t to = (c->dstY + row) * c->dstPitch + c->dstXInBytes;
        // Whatever is not host memory is treated as a device address.
        const void* source = c->srcMemoryType == CU_MEMORYTYPE_HOST
                                 ? static_cast<const uint8_t*>(c->srcHost) + from
                                 : d.resolve(c->srcDevice + from, c->WidthInBytes);
        void* target = c->dstMemoryType == CU_MEMORYTYPE_HOST
                           ? static_cast<uint8_t*>(c->dstHost) + to
                           : d.resolve(c->dstDevice + to, c->WidthInBytes);
        if (copyLocked(d, target, source, c->WidthInBytes) != CUDA_SUCCESS) {
            return CUDA_ERROR_INVALID_VALUE;
        }
    }
    return CUDA_SUCCESS;
}
CUresult fakeCopy2D(const CUDA_MEMCPY2D* copy) {
    FAKE_ENTER("cuMemcpy2D_v2");
    return copy2DLocked(d, copy);
}
CUresult fakeCopy2DAsync(const CUDA_MEMCPY2D* copy, CUstream) {
    FAKE_ENTER("cuMemcpy2DAsync_v2");
    return copy2DLocked(d, copy);
}
// The image is not read, so what it contains makes no difference. A test that cares has to replace
// this entry.
CUresult fakeModuleLoadData(CUmodule* module, const void*) {
    FAKE_ENTER("cuModuleLoadData");
    if (d.currentContext() == nullptr) return CUDA_ERROR_INVALID_CONTEXT;
    *module = newHandle<CUmodule>(d);
    d.modules.insert(*module);
    return CUDA_SUCCESS;
}
CUresult fakeModuleUnload(CUmodule module) {
    FAKE_ENTER("cuModuleUnload");
    return d.modules.erase(module) != 0 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}
// Any name is found, and asking twice for the same one gives two different handles. The module
// must still be loaded.
CUresult fakeModuleGetFunction(CUfunction* function, CUmodule module, const char*) {
    FAKE_ENTER("cuModuleGetFunction");
    if (d.modules.count(module) == 0) return CUDA_ERROR_INVALID_HANDLE;
    *function = newHandle<CUfunction>(d);
    return CUDA_SUCCESS;
}
// Reports a fixed size and address 0 for any name, without allocating storage. A test that copies
// into a constant has to put a block behind it.
CUresult fakeModuleGetGlobal(CUdeviceptr* address, size_t* bytes, CUmodule module, const char*) {
    FAKE_ENTER("cuModuleGetGlobal_v2");
    if (d.modules.count(module) == 0) return CUDA_ERROR_INVALID_HANDLE;
    *address = 0;
    *bytes = 4112;
    return CUDA_SUCCESS;
}
CUresult fakeFuncGetAttribute(int* value, int32_t, CUfunction) {
    FAKE_ENTER("cuFuncGetAttribute");
    *value = 1024;
    return CUDA_SUCCESS;
}
// Checks neither the function nor the stream nor a current context. What remains is the recorded
// call and the chance to inject a failure.
CUresult fakeLaunchKernel(CUfunction, unsigned int, unsigned int, unsigned int, unsigned int,
                          unsigned int, unsigned int, unsigned int, CUstream, void**, void**) {
    FAKE_ENTER("cuLaunchKernel");
    return CUDA_SUCCESS;
}
CUresult fakeStreamCreate(CUstream* stream, unsigned int) {
    FAKE_ENTER("cuStreamCreate");
    if (d.currentContext() == nullptr) return CUDA_ERROR_INVALID_CONTEXT;
    *stream = newHandle<CUstream>(d);
    d.streams.insert(*stream);
    return CUDA_SUCCESS;
}
CUresult fakeStreamDestroy(CUstream stream) {
    FAKE_ENTER("cuStreamDestroy_v2");
    return d.streams.erase(stream) != 0 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}
CUresult fakeStreamWaitEvent(CUstream, CUevent event, unsigned int) {
    FAKE_ENTER("cuStreamWaitEvent");
    // The event has to exist, but nothing waits and the stream is not looked at.
    return d.events.count(event) != 0 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}
CUresult fakeEventCreate(CUevent* event, unsigned int) {
    FAKE_ENTER("cuEventCreate");
    if (d.currentContext() == nullptr) return CUDA_ERROR_INVALID_CONTEXT;
    *event = newHandle<CUevent>(d);
    d.events.insert(*event);
    return CUDA_SUCCESS;
}
// No time is stored, since the elapsed time is a value the driver object holds.
CUresult fakeEventRecord(CUevent event, CUstream) {
    FAKE_ENTER("cuEventRecord");
    return d.events.count(event) != 0 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}
CUresult fakeEventDestroy(CUevent event) {
    FAKE_ENTER("cuEventDestroy_v2");
    return d.events.erase(event) != 0 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}
// Both events must be alive, but they need not have been recorded. The two timing entries share
// this, so they give the same answer.
CUresult elapsedLocked(FakeCudaDriver& d, float* milliseconds, CUevent start, CUevent end) {
    if (d.events.count(start) == 0 || d.events.count(end) == 0) return CUDA_ERROR_INVALID_HANDLE;
    *milliseconds = d.elapsedMilliseconds;
    return CUDA_SUCCESS;
}
CUresult fakeElapsedV2(float* milliseconds, CUevent start, CUevent end) {
    FAKE_ENTER("cuEventElapsedTime_v2");
    return elapsedLocked(d, milliseconds, start, end);
}
CUresult fakeElapsed(float* milliseconds, CUevent start, CUevent end) {
    FAKE_ENTER("cuEventElapsedTime");
    return elapsedLocked(d, milliseconds, start, end);
}

#undef FAKE_ENTER

}  // namespace

// The table is filled by position, so this list must follow the order of the fields in
// CudaDriverTable. The compiler does not notice a swap of two functions with the same signature,
// such as fakeElapsedV2 and fakeElapsed.
FakeCudaDriver::FakeCudaDriver()
    : devices{{"Fake Board", 7, 5, 8000000000, 6000000000, 1024}},
      table_{fakeInit,
             fakeDriverGetVersion,
             fakeGetErrorString,
             fakeDeviceGetCount,
             fakeDeviceGet,
             fakeDeviceGetName,
             fakeDeviceGetAttribute,
             fakeDeviceTotalMem,
             fakeCtxCreateV4,
             fakeCtxCreateV2,
             fakeCtxDestroy,
             fakeCtxPush,
             fakeCtxPop,
             fakeCtxSynchronize,
             fakeMemGetInfo,
             fakeMemAlloc,
             fakeMemFree,
             fakeMemHostAlloc,
             fakeMemFreeHost,
             fakeHostRegister,
             fakeHostUnregister,
             fakeHtoD,
             fakeHtoDAsync,
             fakeDtoH,
             fakeDtoHAsync,
             fakeDtoD,
             fakeDtoDAsync,
             fakeCopy2D,
             fakeCopy2DAsync,
             fakeModuleLoadData,
             fakeModuleUnload,
             fakeModuleGetFunction,
             fakeModuleGetGlobal,
             fakeFuncGetAttribute,
             fakeLaunchKernel,
             fakeStreamCreate,
             fakeStreamDestroy,
             fakeStreamWaitEvent,
             fakeEventCreate,
             fakeEventRecord,
             fakeEventDestroy,
             fakeElapsedV2,
             fakeElapsed} {
    // Set before the table is installed, because the entries use the pointer without a check.
    instance = this;
    installCudaDriverTable(&table_);
}

// Takes the table away before the pointer is cleared. Host blocks that a test left behind are
// freed here, as they came from malloc and the set holds bare pointers.
FakeCudaDriver::~FakeCudaDriver() {
    installCudaDriverTable(nullptr);
    instance = nullptr;
    for (void* host : hostBlocks) std::free(host);
}

// Clears the two newer entries, which leaves cuCtxCreate_v2 and cuEventElapsedTime for the same
// jobs. A copy of the table made earlier keeps its old entries.
void FakeCudaDriver::useOlderDriverEntries() {
    table_.cuCtxCreate_v4 = nullptr;
    table_.cuEventElapsedTime_v2 = nullptr;
}

// Needs a living driver, since the pointer is null before the first one and after the last.
FakeCudaDriver& FakeCudaDriver::active() {
    return *instance;
}

// Counts calls from now on: occurrence 1 fails the next call and 3 the third, and then the entry
// is used up. A value of 0 would make it permanent, as answerAlways does.
void FakeCudaDriver::failCall(const std::string& function, CUresult result, int occurrence) {
    std::lock_guard<std::mutex> lock(mutex);
    failures_.push_back({function, result, occurrence});
}

// Replaces an earlier permanent answer for the function, and CUDA_SUCCESS just removes it.
// One-time failures that are still counting stay in the list.
void FakeCudaDriver::answerAlways(const std::string& function, CUresult result) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto same = [&](const Failure& f) { return f.function == function && f.remaining == 0; };
    failures_.erase(std::remove_if(failures_.begin(), failures_.end(), same), failures_.end());
    if (result != CUDA_SUCCESS) failures_.push_back({function, result, 0});
}

// The caller holds the mutex. The call is recorded before the failures are searched, so failed
// calls appear in the record as well.
bool FakeCudaDriver::enter(const char* function, CUresult* injected) {
    calls_.emplace_back(function);
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->function != function) continue;
        if (it->remaining == 0) {
            *injected = it->result;
            return true;
        }
        // The search stops at the first failure that is due, and later entries do not count that
        // call. With occurrences 1 and 2 queued for one function, call 1 fails, call 2 lowers the
        // second entry to 1, and call 3 fails.
        if (--it->remaining == 0) {
            *injected = it->result;
            // Erasing makes the iterator unusable, so the function has to return right after it.
            failures_.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<std::string> FakeCudaDriver::calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls_;
}

// Counts exact matches since the last clearCalls.
int FakeCudaDriver::callCount(const std::string& function) {
    std::lock_guard<std::mutex> lock(mutex);
    return int(std::count(calls_.begin(), calls_.end(), function));
}

void FakeCudaDriver::clearCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    calls_.clear();
}

// These counts show what has been created and not yet released, so a test can look for leaks.
int FakeCudaDriver::liveContexts() {
    std::lock_guard<std::mutex> lock(mutex);
    return int(contexts.size());
}
int FakeCudaDriver::liveModules() {
    std::lock_guard<std::mutex> lock(mutex);
    return int(modules.size());
}
int FakeCudaDriver::liveAllocations() {
    std::lock_guard<std::mutex> lock(mutex);
    return int(blocks.size());
}
int FakeCudaDriver::liveHostBlocks() {
    std::lock_guard<std::mutex> lock(mutex);
    return int(hostBlocks.size());
}
int FakeCudaDriver::liveEvents() {
    std::lock_guard<std::mutex> lock(mutex);
    return int(events.size());
}
int FakeCudaDriver::liveStreams() {
    std::lock_guard<std::mutex> lock(mutex);
    return int(streams.size());
}

// A copy of the calling thread's stack, with the current context last.
std::vector<CUcontext> FakeCudaDriver::currentStack() {
    std::lock_guard<std::mutex> lock(mutex);
    return stackOfThisThread();
}

// A thread that is seen for the first time gets an empty stack. The reference points into a shared
// map, so the caller must hold the mutex.
std::vector<CUcontext>& FakeCudaDriver::stackOfThisThread() {
    return stacks[std::this_thread::get_id()];
}

CUcontext FakeCudaDriver::currentContext() {
    auto& stack = stackOfThisThread();
    return stack.empty() ? nullptr : stack.back();
}

// Finds the last block that starts at or before the address and requires the whole range to fit in
// it. In a block of 4112 bytes, offset 16 with 4096 bytes just fits, and one byte more gives null.
// The pointer is good until the block is freed, and the caller holds the mutex.
uint8_t* FakeCudaDriver::resolve(CUdeviceptr address, size_t bytes) {
    auto it = blocks.upper_bound(address);
    if (it == blocks.begin()) return nullptr;
    --it;
    const size_t offset = address - it->first;
    if (offset + bytes > it->second.bytes.size()) return nullptr;
    return it->second.bytes.data() + offset;
}

std::vector<uint8_t> FakeCudaDriver::readDevice(CUdeviceptr address, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    const uint8_t* at = resolve(address, bytes);
    // A range outside a block gives an empty vector, so a comparison in a test fails and nothing
    // is read out of bounds.
    return at != nullptr ? std::vector<uint8_t>(at, at + bytes) : std::vector<uint8_t>();
}

void FakeCudaDriver::writeDevice(CUdeviceptr address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    // Does nothing when the range is not inside one block, and the caller is not told.
    if (uint8_t* at = resolve(address, bytes.size())) std::memcpy(at, bytes.data(), bytes.size());
}

const char* FakeCudaDriver::textOf(CUresult result) {
    switch (result) {
        case CUDA_ERROR_INVALID_VALUE:
            return "invalid argument";
        case CUDA_ERROR_OUT_OF_MEMORY:
            return "out of memory";
        case CUDA_ERROR_ILLEGAL_ADDRESS:
            return "an illegal memory access was encountered";
        // Every other code shares this text, CUDA_SUCCESS included.
        default:
            return "unknown error";
    }
}

}  // namespace lumora
