// An OpenCL library for a process the tests start (lumora-host): found
// first through LD_LIBRARY_PATH, it puts the tests' checking driver layer in
// front of the system's library. Into the file named by
// LUMORA_CL_CHECK_REPORT it writes, after every program build and when a
// context is released, one line per device of the first platform:
//   device <n>: <s> from source, <b> from binaries, <l> launches
// then "short info queries: <n>" and "foreign binary loads: <n>".

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "gpu/opencl/CheckingDriverLayer.h"
#include "gpu/opencl/OpenClDriver.h"

namespace {

using lumora::OpenClDriverTable;

// Both tables live side by side because the second is built on the first: `system` holds the entry
// points of the real library, and `checking` holds the ones the exported functions below call.
struct Layer {
    OpenClDriverTable system{};
    OpenClDriverTable checking{};
};

// Opens the system's library on the first call of any exported function, not when this library is
// loaded. Later calls only return the filled table.
const OpenClDriverTable& table() {
    // Static storage keeps both tables at one address until the process ends, so the returned
    // reference stays valid after the call.
    static Layer layer;
    static std::once_flag once;
    // The host may make its first OpenCL calls from several threads. One of them fills the tables
    // while the others wait here, so no caller sees a half-filled table. The lambda must not reach
    // `table()` again, since a nested call would wait on itself.
    std::call_once(once, [] {
        // The handle is dropped when the lambda ends and nothing here closes it: the function
        // pointers in `layer.system` are needed for as long as the host may call in.
        void* handle = nullptr;
        // The system's library is named explicitly. This library exports the same function names
        // and is found first through LD_LIBRARY_PATH, so an ordinary search could lead back to it.
        if (!lumora::openOpenClDriver(&layer.system, &handle, LUMORA_SYSTEM_OPENCL)) {
            std::fprintf(stderr, "checking OpenCL layer: cannot open %s\n", LUMORA_SYSTEM_OPENCL);
            // Without the system's library there is nothing to forward to. Ending the process with
            // a message keeps a broken set-up from passing for a machine without OpenCL.
            std::abort();
        }
        // Needs `layer.system` already filled, so it has to follow the successful open.
        lumora::test::makeCheckingDriverLayer(layer.system, &layer.checking);
    });
    return layer.checking;
}

// Rewrites the whole report from the counts the checking layer holds at this moment. It returns
// nothing and gives up quietly on trouble, so the OpenCL call that triggered it keeps its own
// result.
void writeReport() {
    // Read anew for each report. Without the variable no file is written and no extra device
    // queries are made.
    const char* path = std::getenv("LUMORA_CL_CHECK_REPORT");
    if (path == nullptr) return;
    const OpenClDriverTable& cl = table();
    cl_platform_id platform = nullptr;
    cl_uint count = 0;
    std::vector<cl_device_id> devices;
    // Asks for one platform only. The `&&` keeps the device query from running without a platform,
    // and the first device query passes no array because it only wants the count. If either fails,
    // as when the platform has no device, the list stays empty.
    if (cl.clGetPlatformIDs(1, &platform, nullptr) == CL_SUCCESS &&
        cl.clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) == CL_SUCCESS) {
        // The vector must have its full size before the second query, which writes the ids
        // straight into its storage.
        devices.resize(count);
        // A failure here would leave null ids in the resized vector, so it is emptied and no
        // device lines are written. The two totals still are.
        if (cl.clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, devices.data(), nullptr) !=
            CL_SUCCESS)
            devices.clear();
    }
    // Mode "w" empties the file first, so each report replaces the one before and a reader finds
    // the latest state, not a history.
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) return;
    // The number printed is the position in the first platform's list. With two devices the lines
    // start with "device 0" and "device 1".
    for (size_t d = 0; d < devices.size(); ++d) {
        // The counts are looked up by device id, so the ids queried above have to be the same
        // handles the host builds and launches with.
        const lumora::test::DeviceBuilds builds = lumora::test::buildsOn(devices[d]);
        std::fprintf(file, "device %zu: %d from source, %d from binaries, %ld launches\n", d,
                     builds.fromSource, builds.fromBinary, lumora::test::launchesOn(devices[d]));
    }
    // These totals belong to no single device and are written even when the list above is empty.
    std::fprintf(file, "short info queries: %ld\nforeign binary loads: %ld\n",
                 lumora::test::shortInfoQueries(), lumora::test::foreignBinaryLoads());
    // Closing flushes the text, so the report has been handed to the system before the host gets
    // control back from the call that caused it.
    std::fclose(file);
}

}  // namespace

// Defines one exported function that passes its call to the table member of the same name.
// `parameters` and `arguments` are each one macro argument because their outer parentheses shield
// the commas: the clReleaseEvent line becomes `extern "C" cl_int clReleaseEvent(cl_event event) {
// return table().clReleaseEvent(event); }`. C linkage keeps the plain name the host looks up. The
// arguments must repeat the parameters in order, as swapping two of the same type would still
// compile.
#define LUMORA_FORWARD(Result, name, parameters, arguments) \
    extern "C" Result name parameters {                     \
        return table().name arguments;                      \
    }

// The functions in this list write no report themselves; whatever the layer counts during them
// shows up in the next one. A further entry point needs a member of the same name in
// OpenClDriverTable and a line here.
LUMORA_FORWARD(cl_int, clGetPlatformIDs,
               (cl_uint entries, cl_platform_id* platforms, cl_uint* count),
               (entries, platforms, count))
LUMORA_FORWARD(cl_int, clGetPlatformInfo,
               (cl_platform_id platform, cl_platform_info what, size_t size, void* value,
                size_t* sizeRet),
               (platform, what, size, value, sizeRet))
LUMORA_FORWARD(cl_int, clGetDeviceIDs,
               (cl_platform_id platform, cl_device_type type, cl_uint entries,
                cl_device_id* devices, cl_uint* count),
               (platform, type, entries, devices, count))
LUMORA_FORWARD(cl_int, clGetDeviceInfo,
               (cl_device_id device, cl_device_info what, size_t size, void* value,
                size_t* sizeRet),
               (device, what, size, value, sizeRet))
LUMORA_FORWARD(cl_context, clCreateContextFromType,
               (const cl_context_properties* properties, cl_device_type type,
                void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*), void* user,
                cl_int* error),
               (properties, type, notify, user, error))
LUMORA_FORWARD(cl_int, clGetContextInfo,
               (cl_context context, cl_context_info what, size_t size, void* value,
                size_t* sizeRet),
               (context, what, size, value, sizeRet))
LUMORA_FORWARD(cl_command_queue, clCreateCommandQueue,
               (cl_context context, cl_device_id device, cl_command_queue_properties properties,
                cl_int* error),
               (context, device, properties, error))
LUMORA_FORWARD(cl_int, clReleaseCommandQueue, (cl_command_queue queue), (queue))
LUMORA_FORWARD(cl_int, clFinish, (cl_command_queue queue), (queue))
LUMORA_FORWARD(cl_mem, clCreateBuffer,
               (cl_context context, cl_mem_flags flags, size_t size, void* host, cl_int* error),
               (context, flags, size, host, error))
LUMORA_FORWARD(cl_int, clReleaseMemObject, (cl_mem memory), (memory))
LUMORA_FORWARD(cl_int, clEnqueueWriteBuffer,
               (cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                const void* host, cl_uint waits, const cl_event* waitList, cl_event* event),
               (queue, buffer, blocking, offset, size, host, waits, waitList, event))
LUMORA_FORWARD(cl_int, clEnqueueReadBuffer,
               (cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                void* host, cl_uint waits, const cl_event* waitList, cl_event* event),
               (queue, buffer, blocking, offset, size, host, waits, waitList, event))
LUMORA_FORWARD(cl_int, clEnqueueCopyBuffer,
               (cl_command_queue queue, cl_mem source, cl_mem target, size_t sourceOffset,
                size_t targetOffset, size_t size, cl_uint waits, const cl_event* waitList,
                cl_event* event),
               (queue, source, target, sourceOffset, targetOffset, size, waits, waitList, event))
LUMORA_FORWARD(cl_int, clEnqueueWriteBufferRect,
               (cl_command_queue queue, cl_mem buffer, cl_bool blocking, const size_t* bufferOrigin,
                const size_t* hostOrigin, const size_t* region, size_t bufferRowPitch,
                size_t bufferSlicePitch, size_t hostRowPitch, size_t hostSlicePitch,
                const void* host, cl_uint waits, const cl_event* waitList, cl_event* event),
               (queue, buffer, blocking, bufferOrigin, hostOrigin, region, bufferRowPitch,
                bufferSlicePitch, hostRowPitch, hostSlicePitch, host, waits, waitList, event))
LUMORA_FORWARD(cl_int, clEnqueueReadBufferRect,
               (cl_command_queue queue, cl_mem buffer, cl_bool blocking, const size_t* bufferOrigin,
                const size_t* hostOrigin, const size_t* region, size_t bufferRowPitch,
                size_t bufferSlicePitch, size_t hostRowPitch, size_t hostSlicePitch, void* host,
                cl_uint waits, const cl_event* waitList, cl_event* event),
               (queue, buffer, blocking, bufferOrigin, hostOrigin, region, bufferRowPitch,
                bufferSlicePitch, hostRowPitch, hostSlicePitch, host, waits, waitList, event))
LUMORA_FORWARD(cl_int, clEnqueueCopyBufferRect,
               (cl_command_queue queue, cl_mem source, cl_mem target, const size_t* sourceOrigin,
                const size_t* targetOrigin, const size_t* region, size_t sourceRowPitch,
                size_t sourceSlicePitch, size_t targetRowPitch, size_t targetSlicePitch,
                cl_uint waits, const cl_event* waitList, cl_event* event),
               (queue, source, target, sourceOrigin, targetOrigin, region, sourceRowPitch,
                sourceSlicePitch, targetRowPitch, targetSlicePitch, waits, waitList, event))
LUMORA_FORWARD(cl_program, clCreateProgramWithSource,
               (cl_context context, cl_uint count, const char** texts, const size_t* lengths,
                cl_int* error),
               (context, count, texts, lengths, error))
LUMORA_FORWARD(cl_program, clCreateProgramWithBinary,
               (cl_context context, cl_uint count, const cl_device_id* devices,
                const size_t* lengths, const unsigned char** binaries, cl_int* status,
                cl_int* error),
               (context, count, devices, lengths, binaries, status, error))
LUMORA_FORWARD(cl_int, clGetProgramBuildInfo,
               (cl_program program, cl_device_id device, cl_program_build_info what, size_t size,
                void* value, size_t* sizeRet),
               (program, device, what, size, value, sizeRet))
LUMORA_FORWARD(cl_int, clGetProgramInfo,
               (cl_program program, cl_program_info what, size_t size, void* value,
                size_t* sizeRet),
               (program, what, size, value, sizeRet))
LUMORA_FORWARD(cl_int, clReleaseProgram, (cl_program program), (program))
LUMORA_FORWARD(cl_kernel, clCreateKernel, (cl_program program, const char* name, cl_int* error),
               (program, name, error))
LUMORA_FORWARD(cl_int, clReleaseKernel, (cl_kernel kernel), (kernel))
LUMORA_FORWARD(cl_int, clSetKernelArg,
               (cl_kernel kernel, cl_uint index, size_t size, const void* value),
               (kernel, index, size, value))
LUMORA_FORWARD(cl_int, clGetKernelWorkGroupInfo,
               (cl_kernel kernel, cl_device_id device, cl_kernel_work_group_info what, size_t size,
                void* value, size_t* sizeRet),
               (kernel, device, what, size, value, sizeRet))
LUMORA_FORWARD(cl_int, clEnqueueNDRangeKernel,
               (cl_command_queue queue, cl_kernel kernel, cl_uint dimensions, const size_t* offset,
                const size_t* global, const size_t* local, cl_uint waits, const cl_event* waitList,
                cl_event* event),
               (queue, kernel, dimensions, offset, global, local, waits, waitList, event))
LUMORA_FORWARD(cl_int, clEnqueueMarkerWithWaitList,
               (cl_command_queue queue, cl_uint waits, const cl_event* waitList, cl_event* event),
               (queue, waits, waitList, event))
LUMORA_FORWARD(cl_int, clReleaseEvent, (cl_event event), (event))
LUMORA_FORWARD(cl_int, clGetEventProfilingInfo,
               (cl_event event, cl_profiling_info what, size_t size, void* value, size_t* sizeRet),
               (event, what, size, value, sizeRet))

#undef LUMORA_FORWARD

// The report follows every build and the end of every context.
extern "C" cl_int clBuildProgram(cl_program program, cl_uint count, const cl_device_id* devices,
                                 const char* options, void(CL_CALLBACK* notify)(cl_program, void*),
                                 void* user) {
    // The build runs before the report so that its effect on the counts is included, and its
    // result is kept to be returned unchanged.
    const cl_int r = table().clBuildProgram(program, count, devices, options, notify, user);
    // Runs whether or not the build succeeded.
    writeReport();
    return r;
}

// Captures launches made since the last build, which no other call would put in the file. A host
// that ends without releasing its context leaves the report of its last build.
extern "C" cl_int clReleaseContext(cl_context context) {
    // Written before the call is passed on, while the context still exists. clReleaseContext drops
    // one reference, so a context retained several times causes a report at each release, not just
    // at the last.
    writeReport();
    return table().clReleaseContext(context);
}
