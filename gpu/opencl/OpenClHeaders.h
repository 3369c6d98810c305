#pragma once

// The OpenCL types and constants of the system's Khronos headers, at the
// interface level the GPU layer is written for. The library itself is
// opened at run time (OpenClDriver.h); nothing links against it.
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>
#include <CL/cl_ext.h>
