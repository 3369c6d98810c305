/*
 * Sits between the tests and a real OpenCL driver table: replaced entry points tighten, record or
 * refuse calls and pass the rest on to the saved table. Creating a program starts its record, a
 * successful build adds devices to it, and the binary queries use it to lay the runtime's binaries
 * out per device. Hashes noted when binaries are read out are looked up again when binaries are
 * loaded. One process-wide state links these steps with the functions at the end, which arm
 * failures and read counters. makeCheckingDriverLayer must run first, as it saves the table and
 * clears that state.
 */
#include "gpu/opencl/CheckingDriverLayer.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gpu/opencl/OpenClInfo.h"

namespace lumora::test {

namespace {

// Starts with no devices; buildEntry appends to builtFor after a successful build, and runtimeSlot
// reads it to tell which devices can have a binary.
struct ProgramRecord {
    bool fromSource = false;
    std::vector<cl_device_id> builtFor;
};

// The mutex guards the maps, sets and counters. The entry points read `next` without it, so the
// layer must not be set up again while OpenCL calls are running.
struct LayerState {
    OpenClDriverTable next{};
    std::mutex lock;
    std::map<cl_program, ProgramRecord> programs;
    std::map<cl_device_id, DeviceBuilds> builds;
    // Filled only when binariesAnswer copies a binary out, so a binary obtained in another way
    // counts as foreign when it is loaded.
    std::map<cl_device_id, std::set<uint64_t>> produced;  // binary hashes per device
    std::set<cl_device_id> refuseNext;
    std::set<cl_device_id> refuseEvery;
    std::map<cl_device_id, std::string> refuseNextBuild;  // with the log it leaves
    std::map<cl_program, std::string> refusedBuildLogs;
    std::map<cl_command_queue, cl_device_id> queues;
    std::map<cl_device_id, long> launches;
    std::set<cl_device_id> failNextLaunch;
    bool noBinaries = false;
    long shortQueries = 0;
    long foreignLoads = 0;
};

// A function-local static is built once, on first use, even when several threads get here
// together.
LayerState& layer() {
    static LayerState s;
    return s;
}

// FNV-1a over the bytes: xor first, then multiply, wrapping modulo 2^64. The order of the bytes
// matters, and an empty input returns the start value.
uint64_t hashOf(const unsigned char* bytes, size_t length) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// Refuses a value query whose buffer is smaller than the answer's size.
cl_int checkRoom(const OpenClInfoQuery& query, size_t size, void* value) {
    // A null buffer only asks for the size, so there is no room to check.
    if (value == nullptr) return CL_SUCCESS;
    size_t needed = 0;
    // When the size query itself fails, the call is let through so that the caller gets the
    // driver's own error from the real query.
    if (query(0, nullptr, &needed) != CL_SUCCESS || size >= needed) return CL_SUCCESS;
    // Taken only after the driver has answered; the lock is never held across that query.
    std::lock_guard<std::mutex> guard(layer().lock);
    ++layer().shortQueries;
    return CL_INVALID_VALUE;
}

template <typename Query>
cl_int checked(const Query& query, size_t size, void* value, size_t* sizeRet) {
    // A value query asks the driver twice, first for the size and then for the answer. On refusal
    // the second call is skipped and sizeRet stays unwritten.
    const cl_int room = checkRoom(query, size, value);
    return room != CL_SUCCESS ? room : query(size, value, sizeRet);
}

cl_int platformInfoEntry(cl_platform_id p, cl_platform_info w, size_t s, void* v, size_t* r) {
    return checked(platformInfo(layer().next, p, w), s, v, r);
}
cl_int deviceInfoEntry(cl_device_id d, cl_device_info w, size_t s, void* v, size_t* r) {
    return checked(deviceInfo(layer().next, d, w), s, v, r);
}
cl_int contextInfoEntry(cl_context c, cl_context_info w, size_t s, void* v, size_t* r) {
    return checked(contextInfo(layer().next, c, w), s, v, r);
}
// A refused build never reached the driver, which therefore has no log of it. The log is answered
// from refusedBuildLogs here, while other build queries on the same program still go to the
// driver.
cl_int buildInfoEntry(cl_program p, cl_device_id d, cl_program_build_info w, size_t s, void* v,
                      size_t* r) {
    // Copied under the lock, because another thread may release the program and erase the stored
    // log once the lock is gone.
    std::string refusedLog;
    {
        std::lock_guard<std::mutex> guard(layer().lock);
        const auto it = layer().refusedBuildLogs.find(p);
        if (w == CL_PROGRAM_BUILD_LOG && it != layer().refusedBuildLogs.end()) {
            refusedLog = it->second;
        }
    }
    if (refusedLog.empty()) return checked(programBuildInfo(layer().next, p, d, w), s, v, r);
    // The size includes the terminating zero: a log of "bad" reports 4 and needs a buffer of at
    // least 4 bytes.
    if (r != nullptr) *r = refusedLog.size() + 1;
    if (v == nullptr) return CL_SUCCESS;
    if (s < refusedLog.size() + 1) return CL_INVALID_VALUE;
    std::copy_n(refusedLog.c_str(), refusedLog.size() + 1, static_cast<char*>(v));
    return CL_SUCCESS;
}
cl_int kernelInfoEntry(cl_kernel k, cl_device_id d, cl_kernel_work_group_info w, size_t s, void* v,
                       size_t* r) {
    const OpenClInfoQuery query = [k, d, w](size_t size, void* value, size_t* sizeRet) {
        return layer().next.clGetKernelWorkGroupInfo(k, d, w, size, value, sizeRet);
    };
    return checked(query, s, v, r);
}
cl_int eventInfoEntry(cl_event e, cl_profiling_info w, size_t s, void* v, size_t* r) {
    const OpenClInfoQuery query = [e, w](size_t size, void* value, size_t* sizeRet) {
        return layer().next.clGetEventProfilingInfo(e, w, size, value, sizeRet);
    };
    return checked(query, s, v, r);
}

// Where the runtime's own list of binaries has the entry of device i of the
// program (-1: none). The runtime lists either every device of the program
// or, built for one, that one alone.
int runtimeSlot(size_t i, const std::vector<cl_device_id>& devices, size_t runtimeEntries,
                const ProgramRecord& record) {
    const bool built = std::find(record.builtFor.begin(), record.builtFor.end(), devices[i]) !=
                       record.builtFor.end();
    if (!built) return -1;
    // With devices {A, B} and a build for B alone, a runtime that lists both gives B slot 1, and
    // one that lists a single binary gives it slot 0. A gets -1 either way. A single binary with
    // several recorded builds cannot be assigned, so that gives -1 too.
    if (runtimeEntries == devices.size()) return int(i);
    return runtimeEntries == 1 && record.builtFor.size() == 1 ? 0 : -1;
}

// CL_PROGRAM_BINARY_SIZES and CL_PROGRAM_BINARIES as the standard has them.
cl_int binariesAnswer(cl_program program, cl_program_info what, size_t size, void* value,
                      size_t* sizeRet) {
    const OpenClDriverTable& next = layer().next;
    std::vector<cl_device_id> devices;
    std::vector<size_t> runtimeSizes;
    // These reads use the saved table directly. Going through the layer's own entry for the sizes
    // would come back into this function.
    cl_int r = readOpenClList(programInfo(next, program, CL_PROGRAM_DEVICES), &devices);
    if (r == CL_SUCCESS) {
        r = readOpenClList(programInfo(next, program, CL_PROGRAM_BINARY_SIZES), &runtimeSizes);
    }
    if (r != CL_SUCCESS) return r;
    const size_t entrySize = what == CL_PROGRAM_BINARY_SIZES ? sizeof(size_t) : sizeof(void*);
    const size_t needed = devices.size() * entrySize;
    // Written before the room check, so a caller refused for a short buffer still learns how much
    // is needed.
    if (sizeRet != nullptr) *sizeRet = needed;
    if (value == nullptr) return CL_SUCCESS;
    ProgramRecord record;
    bool noBinaries = false;
    {
        std::lock_guard<std::mutex> guard(layer().lock);
        if (size < needed) {
            ++layer().shortQueries;
            return CL_INVALID_VALUE;
        }
        // Copied so that the driver can be called below without the lock. A program with no record
        // gets an empty one here, which gives every device slot -1.
        record = layer().programs[program];
        noBinaries = layer().noBinaries;
    }
    std::vector<int> slots(devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        // Slot -1 turns into size 0 in the sizes answer and into an untouched target in the
        // binaries answer.
        slots[i] = noBinaries ? -1 : runtimeSlot(i, devices, runtimeSizes.size(), record);
    }
    if (what == CL_PROGRAM_BINARY_SIZES) {
        auto* sizes = static_cast<size_t*>(value);
        for (size_t i = 0; i < devices.size(); ++i)
            sizes[i] = slots[i] < 0 ? 0 : runtimeSizes[size_t(slots[i])];
        return CL_SUCCESS;
    }
    // The runtime copies every binary it has: each slot gets room.
    auto* targets = static_cast<unsigned char**>(value);
    std::vector<std::vector<unsigned char>> scratch(runtimeSizes.size());
    std::vector<unsigned char*> runtimeTargets(runtimeSizes.size());
    for (size_t j = 0; j < runtimeSizes.size(); ++j) {
        // At least one byte, since data() of an empty vector may be null and the runtime is to get
        // a real pointer for each of its slots.
        scratch[j].resize(std::max<size_t>(runtimeSizes[j], 1));
        runtimeTargets[j] = scratch[j].data();
    }
    r = next.clGetProgramInfo(program, CL_PROGRAM_BINARIES, runtimeTargets.size() * sizeof(void*),
                              runtimeTargets.data(), nullptr);
    if (r != CL_SUCCESS) return r;
    std::lock_guard<std::mutex> guard(layer().lock);
    for (size_t i = 0; i < devices.size(); ++i) {
        // A null target means the caller does not want that device's binary, so nothing is copied
        // and no hash is recorded for it.
        if (slots[i] < 0 || targets[i] == nullptr) continue;
        const size_t j = size_t(slots[i]);
        std::copy_n(scratch[j].data(), runtimeSizes[j], targets[i]);
        // Recorded under the device's own handle, so the same bytes loaded on another device count
        // as foreign unless that device produced them too.
        layer().produced[devices[i]].insert(hashOf(targets[i], runtimeSizes[j]));
    }
    return CL_SUCCESS;
}

cl_int programInfoEntry(cl_program p, cl_program_info w, size_t s, void* v, size_t* r) {
    if (w == CL_PROGRAM_BINARY_SIZES || w == CL_PROGRAM_BINARIES)
        return binariesAnswer(p, w, s, v, r);
    return checked(programInfo(layer().next, p, w), s, v, r);
}

cl_program sourceEntry(cl_context context, cl_uint count, const char** texts, const size_t* lengths,
                       cl_int* error) {
    cl_program program =
        layer().next.clCreateProgramWithSource(context, count, texts, lengths, error);
    if (program != nullptr) {
        std::lock_guard<std::mutex> guard(layer().lock);
        // Assigning replaces whatever record an earlier program with the same handle value may
        // have left.
        layer().programs[program] = ProgramRecord{true, {}};
    }
    return program;
}

cl_program binaryEntry(cl_context context, cl_uint count, const cl_device_id* devices,
                       const size_t* lengths, const unsigned char** binaries, cl_int* status,
                       cl_int* error) {
    {
        std::lock_guard<std::mutex> guard(layer().lock);
        for (cl_uint i = 0; i < count; ++i) {
            // erase() both tests and uses up the one-time refusal, so it is spent first even when
            // the standing refusal is also on. One refused device fails the whole call, and the
            // driver is not asked.
            if (layer().refuseNext.erase(devices[i]) > 0 ||
                layer().refuseEvery.count(devices[i]) > 0) {
                if (status != nullptr) status[i] = CL_INVALID_BINARY;
                if (error != nullptr) *error = CL_INVALID_BINARY;
                return nullptr;
            }
            // A foreign binary is counted but still handed to the driver. Hashes are cleared when
            // the layer is set up, so a binary kept from before that counts as foreign.
            if (layer().produced[devices[i]].count(hashOf(binaries[i], lengths[i])) == 0)
                ++layer().foreignLoads;
        }
    }
    cl_program program = layer().next.clCreateProgramWithBinary(context, count, devices, lengths,
                                                                binaries, status, error);
    if (program != nullptr) {
        std::lock_guard<std::mutex> guard(layer().lock);
        layer().programs[program] = ProgramRecord{false, {}};
    }
    return program;
}

cl_int buildEntry(cl_program program, cl_uint count, const cl_device_id* devices,
                  const char* options, void(CL_CALLBACK* notify)(cl_program, void*), void* user) {
    // Only a build for exactly one named device can be refused. A build from source on that device
    // passes and leaves the refusal armed for the next build from a binary.
    if (devices != nullptr && count == 1) {
        std::lock_guard<std::mutex> guard(layer().lock);
        const auto refused = layer().refuseNextBuild.find(devices[0]);
        if (refused != layer().refuseNextBuild.end() && !layer().programs[program].fromSource) {
            // The log is kept under the program, where buildInfoEntry looks it up, and the refusal
            // is erased so that a second attempt reaches the driver. The failed build adds nothing
            // to builtFor or the counts.
            layer().refusedBuildLogs[program] = refused->second;
            layer().refuseNextBuild.erase(refused);
            return CL_BUILD_PROGRAM_FAILURE;
        }
    }
    const cl_int r = layer().next.clBuildProgram(program, count, devices, options, notify, user);
    if (r != CL_SUCCESS) return r;
    // A null device list means all devices of the program: the range is then empty, and the list
    // is read from the program instead.
    std::vector<cl_device_id> built(devices, devices + (devices != nullptr ? count : 0));
    if (devices == nullptr)
        readOpenClList(programInfo(layer().next, program, CL_PROGRAM_DEVICES), &built);
    std::lock_guard<std::mutex> guard(layer().lock);
    ProgramRecord& record = layer().programs[program];
    for (cl_device_id device : built) {
        record.builtFor.push_back(device);
        DeviceBuilds& builds = layer().builds[device];
        // Counted per device, so one build for two devices adds one to each.
        ++(record.fromSource ? builds.fromSource : builds.fromBinary);
    }
    return r;
}

cl_int releaseEntry(cl_program program) {
    {
        // The record goes before the driver releases the program. Once released, the handle value
        // may be given to a new program, whose fresh record a later erase would remove.
        std::lock_guard<std::mutex> guard(layer().lock);
        layer().programs.erase(program);
        layer().refusedBuildLogs.erase(program);
    }
    return layer().next.clReleaseProgram(program);
}

cl_command_queue queueEntry(cl_context context, cl_device_id device,
                            cl_command_queue_properties properties, cl_int* error) {
    cl_command_queue queue = layer().next.clCreateCommandQueue(context, device, properties, error);
    if (queue != nullptr) {
        std::lock_guard<std::mutex> guard(layer().lock);
        // A launch names only its queue, so this map is how launchEntry finds the device.
        layer().queues[queue] = device;
    }
    return queue;
}

cl_int launchEntry(cl_command_queue queue, cl_kernel kernel, cl_uint dimensions,
                   const size_t* offset, const size_t* global, const size_t* local,
                   cl_uint waitCount, const cl_event* waitList, cl_event* event) {
    {
        std::lock_guard<std::mutex> guard(layer().lock);
        const cl_device_id device = layer().queues[queue];
        // A launch made to fail is neither counted nor passed on, and the failure is used up by
        // it.
        if (layer().failNextLaunch.erase(device) > 0) return CL_OUT_OF_RESOURCES;
        ++layer().launches[device];
    }
    return layer().next.clEnqueueNDRangeKernel(queue, kernel, dimensions, offset, global, local,
                                               waitCount, waitList, event);
}

}  // namespace

// `next` must not be a table already filled by this function: the entry points call through the
// saved table and would then call themselves without end.
void makeCheckingDriverLayer(const OpenClDriverTable& next, OpenClDriverTable* table) {
    LayerState& s = layer();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.next = next;
        s.programs.clear();
        s.builds.clear();
        s.produced.clear();
        s.refuseNext.clear();
        s.refuseEvery.clear();
        s.refuseNextBuild.clear();
        s.refusedBuildLogs.clear();
        s.queues.clear();
        s.launches.clear();
        s.failNextLaunch.clear();
        s.noBinaries = false;
        s.shortQueries = 0;
        s.foreignLoads = 0;
    }
    *table = next;
    // The table starts as a copy of `next`, so entries not replaced below go straight to the
    // driver.
    table->clGetPlatformInfo = platformInfoEntry;
    table->clGetDeviceInfo = deviceInfoEntry;
    table->clGetContextInfo = contextInfoEntry;
    table->clGetProgramBuildInfo = buildInfoEntry;
    table->clGetProgramInfo = programInfoEntry;
    table->clGetKernelWorkGroupInfo = kernelInfoEntry;
    table->clGetEventProfilingInfo = eventInfoEntry;
    table->clCreateProgramWithSource = sourceEntry;
    table->clCreateProgramWithBinary = binaryEntry;
    table->clBuildProgram = buildEntry;
    table->clReleaseProgram = releaseEntry;
    table->clCreateCommandQueue = queueEntry;
    table->clEnqueueNDRangeKernel = launchEntry;
}

DeviceBuilds buildsOn(cl_device_id device) {
    std::lock_guard<std::mutex> guard(layer().lock);
    // find() rather than [] keeps a mere question from adding an entry; a device without builds
    // gives zeros.
    const auto it = layer().builds.find(device);
    return it == layer().builds.end() ? DeviceBuilds{} : it->second;
}

long shortInfoQueries() {
    std::lock_guard<std::mutex> guard(layer().lock);
    return layer().shortQueries;
}

long foreignBinaryLoads() {
    std::lock_guard<std::mutex> guard(layer().lock);
    return layer().foreignLoads;
}

long launchesOn(cl_device_id device) {
    std::lock_guard<std::mutex> guard(layer().lock);
    const auto it = layer().launches.find(device);
    return it == layer().launches.end() ? 0 : it->second;
}

void failNextLaunchOn(cl_device_id device) {
    std::lock_guard<std::mutex> guard(layer().lock);
    // A set holds the device once, so arming it twice before a launch still fails a single launch.
    layer().failNextLaunch.insert(device);
}

void refuseNextBinaryLoad(cl_device_id device) {
    std::lock_guard<std::mutex> guard(layer().lock);
    layer().refuseNext.insert(device);
}

void refuseNextBinaryBuild(cl_device_id device, const char* log) {
    std::lock_guard<std::mutex> guard(layer().lock);
    // Arming again before the build replaces the log. `log` must not be null, as it is turned into
    // a std::string.
    layer().refuseNextBuild[device] = log;
}

void leaveNoBinaries(bool none) {
    std::lock_guard<std::mutex> guard(layer().lock);
    // Read when the binaries are queried, so it also affects programs built before the switch.
    layer().noBinaries = none;
}

void refuseEveryBinaryLoad(cl_device_id device, bool refuse) {
    std::lock_guard<std::mutex> guard(layer().lock);
    if (refuse) {
        layer().refuseEvery.insert(device);
    } else {
        // Ends the standing refusal only; one armed by refuseNextBinaryLoad stays.
        layer().refuseEvery.erase(device);
    }
}

}  // namespace lumora::test
