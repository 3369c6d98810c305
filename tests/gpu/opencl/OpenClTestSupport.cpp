#include "gpu/opencl/OpenClTestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <vector>

#include "engine/foundation/Atomics.h"
#include "gpu/opencl/CheckingDriverLayer.h"

namespace lumora::test {

// ---- the test program provider ----

namespace {

// With a global size of 12, addOne raises the 12 integers from the offset on by one each, and
// globalSize writes 12 at the offset. Only item 0 writes there, so the items don't race.
const char kDefaultSource[] =
    "__kernel void addOne(__global int* data, int offset) {\n"
    "    data[offset + get_global_id(0)] += 1;\n"
    "}\n"
    "__kernel void globalSize(__global int* data, int offset) {\n"
    "    if (get_global_id(0) == 0) data[offset] = (int)get_global_size(0);\n"
    "}\n";

// The position is the index into ProviderTable::kernels, and launch relies on addOne being first.
const char* const kKernelNames[2] = {"addOne", "globalSize"};

// The kernels start as null, so that a table can be released when only some of them were created.
struct ProviderTable {
    uint8_t device = 0;
    cl_kernel kernels[2] = {};
};

// An entry is either attached, with its thread in owner and a parkedKey of zero, or parked, with
// owner zero and the key set. It owns its table until providerRelease removes it.
struct ProviderEntry {
    uint64_t owner;
    uint64_t parkedKey;
    ProviderTable* table;
};

struct ProviderState {
    GPUOCLApi* api = nullptr;
    std::string source = kDefaultSource;
    bool refuse = false;
    // Guards the entries only. The api, source and refuse members are set without it, so a test
    // changes them while no other thread uses the provider.
    std::mutex lock;
    std::vector<ProviderEntry> entries;
};

ProviderState& state() {
    static ProviderState s;
    return s;
}

bool providerHasBinary(uint8_t) {
    return true;
}

// Hands out the program's source text in place, without a copy. The pointer holds until setSource
// or the provider's destructor assigns a new text.
bool providerGetBinary(const void** binary, uint64_t* length) {
    *binary = state().source.data();
    *length = state().source.size();
    return true;
}

// Frees the kernels that exist and then the table itself, so the caller must not touch the table
// afterwards.
void releaseKernels(const OpenClDriverTable& cl, ProviderTable* table) {
    for (cl_kernel kernel : table->kernels) {
        if (kernel != nullptr) cl.clReleaseKernel(kernel);
    }
    delete table;
}

// Creates both kernels and records them for the calling thread. The entry is added only once both
// exist, so no other callback ever sees a partial table.
bool providerOnProgramBuilt(uint8_t device, cl_device_id, cl_program program) {
    ProviderState& s = state();
    if (s.refuse) return false;
    const OpenClDriverTable& cl = s.api->driver();
    auto* table = new ProviderTable;
    table->device = device;
    for (int k = 0; k < 2; ++k) {
        cl_int r = CL_SUCCESS;
        table->kernels[k] = cl.clCreateKernel(program, kKernelNames[k], &r);
        if (r != CL_SUCCESS) {
            // If the second creation fails, kernels[0] is valid and kernels[1] null; the release
            // then frees just the first.
            table->kernels[k] = nullptr;
            releaseKernels(cl, table);
            return false;
        }
    }
    std::lock_guard<std::mutex> guard(s.lock);
    s.entries.push_back({currentThreadId(), 0, table});
    return true;
}

void providerRelease() {
    ProviderState& s = state();
    ProviderTable* table = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = std::find_if(s.entries.begin(), s.entries.end(),
                               [](const ProviderEntry& e) { return e.owner == currentThreadId(); });
        // A thread without a table has nothing to release. This also covers a context whose
        // program the provider refused.
        if (it == s.entries.end()) return;
        table = it->table;
        s.entries.erase(it);
    }
    // The entry is already out of the list, so the driver is called without holding the lock.
    releaseKernels(s.api->driver(), table);
}

// Gives the parked table with this key to the calling thread; an unknown key changes nothing. Keys
// must not be zero, since that is what attached entries hold.
void providerAttach(uint64_t key) {
    ProviderState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (ProviderEntry& e : s.entries) {
        if (e.parkedKey == key) {
            e.parkedKey = 0;
            e.owner = currentThreadId();
            return;
        }
    }
}

// The reverse of providerAttach: the thread loses its table, which stays in the list under the key
// until some thread attaches it.
void providerDetach(uint64_t key) {
    ProviderState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (ProviderEntry& e : s.entries) {
        if (e.owner == currentThreadId()) {
            e.owner = 0;
            e.parkedKey = key;
            return;
        }
    }
}

const OCLKernelImageProvider kProviderRow = {providerHasBinary,      providerGetBinary,
                                             providerOnProgramBuilt, providerRelease,
                                             providerAttach,         providerDetach};

}  // namespace

TestProgramProvider::TestProgramProvider(GPUOCLApi* api) {
    // Set before the row is registered, because the callbacks reach the driver through this
    // pointer. The interface must outlive the tables made with it.
    state().api = api;
    registerOCLKernelProvider(kProviderRow);
}

TestProgramProvider::~TestProgramProvider() {
    unregisterOCLKernelProvider(kProviderRow);
    // The state outlives this object, so a changed source or a refusal would otherwise carry over
    // to the next test.
    state().source = kDefaultSource;
    state().refuse = false;
}

// Takes effect the next time a program is fetched; kernels already built stay as they are.
void TestProgramProvider::setSource(const std::string& source) {
    state().source = source;
}

void TestProgramProvider::setRefuse(bool refuse) {
    state().refuse = refuse;
}

// Counts attached and parked tables alike, so zero means that every one has been released.
int TestProgramProvider::tableCount() {
    std::lock_guard<std::mutex> guard(state().lock);
    return int(state().entries.size());
}

const OCLKernelImageProvider& TestProgramProvider::row() {
    return kProviderRow;
}

// Runs a kernel from the calling thread's own table, with the buffer as argument 0 and an offset
// of zero as argument 1. A thread without a table gets gekThreadIsNotInitialized before any driver
// call is made.
void TestProgramProvider::launch(const char* kernel, uint64_t buffer, const uint32_t grid[3],
                                 const uint32_t block[3]) {
    static const char* const op = "TestProgram::launch";
    ProviderState& s = state();
    ProviderTable* table = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        for (const ProviderEntry& e : s.entries) {
            if (e.owner == currentThreadId()) table = e.table;
        }
    }
    if (table == nullptr) {
        raiseGPUError(GPUError(GPUError::kNoDevice, true, gekThreadIsNotInitialized), op);
    }
    // Every name other than "addOne" selects globalSize; a misspelt name isn't reported.
    const int k = std::strcmp(kernel, kKernelNames[0]) == 0 ? 0 : 1;
    const OpenClDriverTable& cl = s.api->driver();
    const cl_mem mem = reinterpret_cast<cl_mem>(uintptr_t(buffer));
    const int32_t offset = 0;
    GPUOCLApi::CallGate gate(*s.api);
    cl_int r = cl.clSetKernelArg(table->kernels[k], 0, sizeof mem, &mem);
    // Each step runs only if the one before it succeeded, so r keeps the first failure. All three
    // steps are reported with the detail "E".
    if (r == CL_SUCCESS) r = cl.clSetKernelArg(table->kernels[k], 1, sizeof offset, &offset);
    if (r == CL_SUCCESS) r = s.api->enqueueKernel(table->kernels[k], grid, block);
    gate.leave();
    if (r != CL_SUCCESS) {
        raiseGPUError(GPUError(table->device, true, gekNativeError, int16_t(r)), op, "E");
    }
}

// ---- the driver shim ----

namespace {

constexpr cl_int kInjectedFailure = CL_OUT_OF_RESOURCES;

struct ShimState {
    OpenClDriverTable real{};
    OpenClDriverTable standard{};  // real, behind the checking layer
    OpenClDriverTable forward{};   // standard, with the disguised queries
    OpenClDriverTable table{};     // what the GPU layer calls
    // The failure positions are absolute values of these counters. A call is counted before it is
    // compared, so a position of zero is never reached and means no failure.
    std::atomic<long> calls{0};
    std::atomic<long> failAt{0};
    std::string failName;
    std::atomic<long> failNameAt{0};
    std::map<std::string, long> perEntry;
    // Guards failName as well as the map; the remaining counters are atomic.
    std::mutex perEntryLock;
    // Objects created through the shim less those released through it.
    std::atomic<long> live{0};
    Disguise disguise;
};

ShimState& shim() {
    static ShimState s;
    return s;
}

// Pointers to members of different types can't be compared, so unequal types have to answer false
// before the comparison is compiled.
template <auto A, auto B>
constexpr bool sameEntry() {
    if constexpr (std::is_same_v<decltype(A), decltype(B)>) {
        return A == B;
    } else {
        return false;
    }
}

// The entries whose success lowers the live count. A release entry missing from this list would
// leave the count too high.
template <auto Member>
constexpr bool kReleases = sameEntry<Member, &OpenClDriverTable::clReleaseContext>() ||
                           sameEntry<Member, &OpenClDriverTable::clReleaseCommandQueue>() ||
                           sameEntry<Member, &OpenClDriverTable::clReleaseMemObject>() ||
                           sameEntry<Member, &OpenClDriverTable::clReleaseProgram>() ||
                           sameEntry<Member, &OpenClDriverTable::clReleaseKernel>() ||
                           sameEntry<Member, &OpenClDriverTable::clReleaseEvent>();

// Counts the call and says whether it is the one to fail.
bool countCall(const char* name) {
    ShimState& s = shim();
    // Equality makes a failure strike once: with 10 calls made, failCall(2) sets the mark to 12,
    // the twelfth call fails and the thirteenth goes through.
    bool fail = ++s.calls == s.failAt.load();
    long entryCalls = 0;
    {
        std::lock_guard<std::mutex> guard(s.perEntryLock);
        entryCalls = ++s.perEntry[name];
        if (!s.failName.empty() && s.failName == name && entryCalls == s.failNameAt.load()) {
            fail = true;
        }
    }
    return fail;
}

// Takes the function pointer type out of a member pointer, so that Shim can be specialized on the
// entry's return and argument types.
template <typename T>
struct MemberOf;
template <typename Class, typename Type>
struct MemberOf<Type Class::*> {
    using type = Type;
};

template <auto Member, typename Function = typename MemberOf<decltype(Member)>::type>
struct Shim;

// One instance exists for each driver entry. Its static call function has exactly the entry's
// signature, so its address can be stored in the driver table.
template <auto Member, typename R, typename... A>
struct Shim<Member, R (*)(A...)> {
    // Must be set before the first call, because countCall builds a map key from it.
    static const char* entryName;

    static R call(A... args) {
        ShimState& s = shim();
        const bool fail = countCall(entryName);
        // In the list of shimmed entries, those that return a pointer are the ones that create an
        // object, and each takes its error code pointer as the last argument.
        if constexpr (std::is_pointer_v<R>) {
            if (fail) {
                // Picks that last argument out of the pack. A caller may pass null for it.
                cl_int* error = std::get<sizeof...(A) - 1>(std::tuple<A...>(args...));
                if (error != nullptr) *error = kInjectedFailure;
                return nullptr;
            }
            R object = (s.forward.*Member)(args...);
            if (object != nullptr) ++s.live;
            return object;
        } else {
            if constexpr (kReleases<Member>) {
                // The object goes either way; the caller sees the failure.
                const R r = (s.forward.*Member)(args...);
                // Follows the real result and not the injected one: the object is gone even when
                // the caller is told otherwise.
                if (r == CL_SUCCESS) --s.live;
                return fail ? kInjectedFailure : r;
            }
            // A refused call never reaches the driver, so it has no effect there.
            if (fail) return kInjectedFailure;
            const R r = (s.forward.*Member)(args...);
            // A marker returns its event through an argument, so the branch for created objects
            // doesn't see it. It is counted here because clReleaseEvent will take it off again.
            if constexpr (sameEntry<Member, &OpenClDriverTable::clEnqueueMarkerWithWaitList>()) {
                if (r == CL_SUCCESS) ++s.live;
            }
            return r;
        }
    }
};

template <auto Member, typename R, typename... A>
const char* Shim<Member, R (*)(A...)>::entryName = nullptr;

// Answers as OpenCL's queries do: the size includes the terminating zero and is reported even
// without a buffer, so that callers can ask twice. "Hawaii" needs 7 bytes, and a buffer of 6 gets
// CL_INVALID_VALUE.
cl_int answerText(const std::string& text, size_t size, void* value, size_t* sizeRet) {
    if (sizeRet != nullptr) *sizeRet = text.size() + 1;
    if (value == nullptr) return CL_SUCCESS;
    if (size < text.size() + 1) return CL_INVALID_VALUE;
    std::memcpy(value, text.c_str(), text.size() + 1);
    return CL_SUCCESS;
}

// Widens a request for GPUs to all devices, as the portable runtime has just its CPU. Other types
// stay unchanged.
cl_device_type served(cl_device_type type) {
    return shim().disguise.cpuAsGpu && type == CL_DEVICE_TYPE_GPU ? CL_DEVICE_TYPE_ALL : type;
}

// The platform embeddedPlatformFirst lists: a handle no runtime knows.
char leadingPlatformTag;
const cl_platform_id kLeadingPlatform = reinterpret_cast<cl_platform_id>(&leadingPlatformTag);

cl_int disguisedPlatformIds(cl_uint entries, cl_platform_id* platforms, cl_uint* count) {
    if (!shim().disguise.embeddedPlatformFirst) {
        return shim().standard.clGetPlatformIDs(entries, platforms, count);
    }
    cl_uint own = 0;
    cl_int r = shim().standard.clGetPlatformIDs(0, nullptr, &own);
    if (r != CL_SUCCESS) return r;
    // With one real platform the answer is 2. A caller with room for 2 gets the made-up handle and
    // then the real one.
    if (count != nullptr) *count = own + 1;
    if (platforms == nullptr) return CL_SUCCESS;
    if (entries == 0) return CL_INVALID_VALUE;
    platforms[0] = kLeadingPlatform;
    // With room for one entry the list is already full, and asking the runtime for zero entries
    // would be an error.
    return entries > 1 ? shim().standard.clGetPlatformIDs(entries - 1, platforms + 1, nullptr)
                       : CL_SUCCESS;
}

cl_int disguisedPlatformInfo(cl_platform_id platform, cl_platform_info what, size_t size,
                             void* value, size_t* sizeRet) {
    const Disguise& d = shim().disguise;
    if (platform == kLeadingPlatform) {
        if (what == CL_PLATFORM_PROFILE) {
            return answerText("EMBEDDED_PROFILE", size, value, sizeRet);
        }
        // Otherwise it answers as the runtime's first platform.
        cl_platform_id own = nullptr;
        shim().standard.clGetPlatformIDs(1, &own, nullptr);
        // The made-up handle must not reach the runtime. Vendor and version continue below with
        // the same disguise as the real platform, so both appear to come from one vendor.
        platform = own;
    }
    if (what == CL_PLATFORM_PROFILE && !d.platformProfile.empty()) {
        return answerText(d.platformProfile, size, value, sizeRet);
    }
    if (what == CL_PLATFORM_VENDOR && !d.platformVendor.empty()) {
        return answerText(d.platformVendor, size, value, sizeRet);
    }
    if (what == CL_PLATFORM_VERSION && !d.platformVersion.empty()) {
        return answerText(d.platformVersion, size, value, sizeRet);
    }
    return shim().standard.clGetPlatformInfo(platform, what, size, value, sizeRet);
}

// An empty text or a zero in the disguise means that the runtime answers for itself.
cl_int disguisedDeviceInfo(cl_device_id device, cl_device_info what, size_t size, void* value,
                           size_t* sizeRet) {
    const Disguise& d = shim().disguise;
    if (what == CL_DEVICE_NAME && !d.deviceName.empty()) {
        return answerText(d.deviceName, size, value, sizeRet);
    }
    if (what == CL_DEVICE_VERSION && !d.deviceVersion.empty()) {
        return answerText(d.deviceVersion, size, value, sizeRet);
    }
    if (what == CL_DRIVER_VERSION && !d.driverVersion.empty()) {
        return answerText(d.driverVersion, size, value, sizeRet);
    }
    if (what == CL_DEVICE_ADDRESS_BITS && d.addressBits != 0) {
        // This value is a number, not text, so answerText can't serve it.
        if (sizeRet != nullptr) *sizeRet = sizeof(cl_uint);
        if (value != nullptr) *static_cast<cl_uint*>(value) = d.addressBits;
        return CL_SUCCESS;
    }
    return shim().standard.clGetDeviceInfo(device, what, size, value, sizeRet);
}

cl_int disguisedDeviceIds(cl_platform_id platform, cl_device_type type, cl_uint entries,
                          cl_device_id* devices, cl_uint* count) {
    return shim().standard.clGetDeviceIDs(platform, served(type), entries, devices, count);
}

// Needs the same widening as the device query; otherwise a CPU would be found as a GPU and then no
// context could be made for it.
cl_context disguisedContextFromType(const cl_context_properties* properties, cl_device_type type,
                                    void(CL_CALLBACK* notify)(const char*, const void*, size_t,
                                                              void*),
                                    void* user, cl_int* error) {
    return shim().standard.clCreateContextFromType(properties, served(type), notify, user, error);
}

// The driver entries the shim covers. The constructor fills just these into the table, so an entry
// that the GPU layer starts to call has to be added here.
#define LUMORA_SHIM_ENTRIES(X)                                                                \
    X(clGetPlatformIDs)                                                                       \
    X(clGetPlatformInfo)                                                                      \
    X(clGetDeviceIDs)                                                                         \
    X(clGetDeviceInfo)                                                                        \
    X(clCreateContextFromType)                                                                \
    X(clGetContextInfo)                                                                       \
    X(clReleaseContext)                                                                       \
    X(clCreateCommandQueue)                                                                   \
    X(clReleaseCommandQueue) X(clFinish) X(clCreateBuffer) X(clReleaseMemObject)              \
        X(clEnqueueWriteBuffer) X(clEnqueueReadBuffer) X(clEnqueueCopyBuffer)                 \
            X(clEnqueueWriteBufferRect) X(clEnqueueReadBufferRect) X(clEnqueueCopyBufferRect) \
                X(clCreateProgramWithSource) X(clCreateProgramWithBinary) X(clBuildProgram)   \
                    X(clGetProgramBuildInfo) X(clGetProgramInfo) X(clReleaseProgram)          \
                        X(clCreateKernel) X(clReleaseKernel) X(clSetKernelArg)                \
                            X(clGetKernelWorkGroupInfo) X(clEnqueueNDRangeKernel)             \
                                X(clEnqueueMarkerWithWaitList) X(clReleaseEvent)              \
                                    X(clGetEventProfilingInfo)

}  // namespace

DriverShim::DriverShim() {
    ShimState& s = shim();
    // Copied before the shim's own table is installed at the end, so that the chain ends at the
    // real library and not at itself.
    const OpenClDriverTable* real = openClDriver();
    if (real != nullptr) s.real = *real;
    makeCheckingDriverLayer(s.real, &s.standard);
    // Starts as a full copy, then five queries are replaced. The replacements call s.standard, not
    // s.forward, which would lead back to them.
    s.forward = s.standard;
    s.forward.clGetPlatformIDs = disguisedPlatformIds;
    s.forward.clGetPlatformInfo = disguisedPlatformInfo;
    s.forward.clGetDeviceInfo = disguisedDeviceInfo;
    s.forward.clGetDeviceIDs = disguisedDeviceIds;
    s.forward.clCreateContextFromType = disguisedContextFromType;
#define LUMORA_SHIM_INSTALL(entry)                        \
    Shim<& OpenClDriverTable::entry>::entryName = #entry; \
    s.table.entry = &Shim<&OpenClDriverTable::entry>::call;
    LUMORA_SHIM_ENTRIES(LUMORA_SHIM_INSTALL)
#undef LUMORA_SHIM_INSTALL
    s.disguise = Disguise{};
    // The static state may still hold values from an earlier shim, so every counter, failure and
    // disguise starts afresh.
    s.live = 0;
    s.failAt = 0;
    s.failName.clear();
    resetCounts();
    // Comes last, once each entry has its name and target. The table is static, so the installed
    // pointer stays valid.
    installOpenClDriverTable(&s.table);
}

DriverShim::~DriverShim() {
    installOpenClDriverTable(nullptr);
    shim().disguise = Disguise{};
}

// Arms the n-th call from now, whatever its entry: 1 is the very next one, and 0 takes the failure
// back.
void DriverShim::failCall(long n) {
    shim().failAt = n == 0 ? 0 : shim().calls.load() + n;
}

// Counts only calls of the named entry, from now on. One name is armed at a time, so a new one
// replaces the last; it works independently of failCall.
void DriverShim::failEntry(const std::string& name, long n) {
    ShimState& s = shim();
    std::lock_guard<std::mutex> guard(s.perEntryLock);
    s.failName = name;
    s.failNameAt = s.perEntry[name] + n;
}

long DriverShim::calls() const {
    return shim().calls.load();
}

// An entry that was not called since the last reset gives zero.
long DriverShim::calls(const std::string& name) const {
    ShimState& s = shim();
    std::lock_guard<std::mutex> guard(s.perEntryLock);
    auto it = s.perEntry.find(name);
    return it == s.perEntry.end() ? 0 : it->second;
}

// Also disarms both kinds of failure, whose positions would mean nothing once the counters
// restart. The live count is kept, since the objects still exist.
void DriverShim::resetCounts() {
    ShimState& s = shim();
    s.calls = 0;
    s.failAt = 0;
    std::lock_guard<std::mutex> guard(s.perEntryLock);
    s.perEntry.clear();
    s.failName.clear();
}

long DriverShim::liveObjects() const {
    return shim().live.load();
}

// Replaces the whole disguise, so a field left at its default goes back to the runtime's own
// answer. Queries made from now on see it; what a caller has read before stays with that caller.
void DriverShim::setDisguise(const Disguise& disguise) {
    shim().disguise = disguise;
}

}  // namespace lumora::test
