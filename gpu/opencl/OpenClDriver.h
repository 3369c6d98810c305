#pragma once

#include "gpu/opencl/OpenClHeaders.h"

namespace lumora {

// The OpenCL entry points the GPU layer calls, resolved by name from the
// system's ICD loader. Every OpenCL call of the layer goes through one
// table, so a test can put counting or failing stand-ins in front of the
// real functions.
struct OpenClDriverTable {
#define LUMORA_CL_ENTRY(name) decltype(&::name) name
    LUMORA_CL_ENTRY(clGetPlatformIDs);
    LUMORA_CL_ENTRY(clGetPlatformInfo);
    LUMORA_CL_ENTRY(clGetDeviceIDs);
    LUMORA_CL_ENTRY(clGetDeviceInfo);
    LUMORA_CL_ENTRY(clCreateContextFromType);
    LUMORA_CL_ENTRY(clGetContextInfo);
    LUMORA_CL_ENTRY(clReleaseContext);
    LUMORA_CL_ENTRY(clCreateCommandQueue);
    LUMORA_CL_ENTRY(clReleaseCommandQueue);
    LUMORA_CL_ENTRY(clFinish);
    LUMORA_CL_ENTRY(clCreateBuffer);
    LUMORA_CL_ENTRY(clReleaseMemObject);
    LUMORA_CL_ENTRY(clEnqueueWriteBuffer);
    LUMORA_CL_ENTRY(clEnqueueReadBuffer);
    LUMORA_CL_ENTRY(clEnqueueCopyBuffer);
    LUMORA_CL_ENTRY(clEnqueueWriteBufferRect);
    LUMORA_CL_ENTRY(clEnqueueReadBufferRect);
    LUMORA_CL_ENTRY(clEnqueueCopyBufferRect);
    LUMORA_CL_ENTRY(clCreateProgramWithSource);
    LUMORA_CL_ENTRY(clCreateProgramWithBinary);
    LUMORA_CL_ENTRY(clBuildProgram);
    LUMORA_CL_ENTRY(clGetProgramBuildInfo);
    LUMORA_CL_ENTRY(clGetProgramInfo);
    LUMORA_CL_ENTRY(clReleaseProgram);
    LUMORA_CL_ENTRY(clCreateKernel);
    LUMORA_CL_ENTRY(clReleaseKernel);
    LUMORA_CL_ENTRY(clSetKernelArg);
    LUMORA_CL_ENTRY(clGetKernelWorkGroupInfo);
    LUMORA_CL_ENTRY(clEnqueueNDRangeKernel);
    LUMORA_CL_ENTRY(clEnqueueMarkerWithWaitList);
    LUMORA_CL_ENTRY(clReleaseEvent);
    LUMORA_CL_ENTRY(clGetEventProfilingInfo);
#undef LUMORA_CL_ENTRY
};

// The file name of the OpenCL library.
extern const char* const kOpenClLibrary;

// Opens the library and resolves the table, for a caller that closes it
// again with closeOpenClDriver (the probe). An installed table is handed out
// instead and nothing is loaded. False when the library is absent or lacks
// an entry.
bool openOpenClDriver(OpenClDriverTable* table, void** handle,
                      const char* library = kOpenClLibrary);
void closeOpenClDriver(void* handle);

// The process-wide table: the installed one, else the library opened on
// first use and kept open. Null when there is no usable library.
const OpenClDriverTable* openClDriver();

// Replaces the library for the whole process (tests); null returns to the
// real one. The table must outlive its installation.
void installOpenClDriverTable(const OpenClDriverTable* table);

}  // namespace lumora
