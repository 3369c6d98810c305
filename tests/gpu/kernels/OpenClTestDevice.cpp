/*
 * Provides one OpenCL device per test process and runs kernels on it. The first request opens the
 * device, either through KernelSetRunner when that is selected or by searching the platforms, and
 * then builds two programs from the built-in images. A launch looks up the kernel, sets its
 * arguments, enqueues it and waits, so a later read sees finished results. When opening fails, the
 * reason is kept for the tests to report.
 */
#include "gpu/kernels/OpenClTestDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "gpu/images/KernelImages.h"
#include "gpu/kernels/KernelSetRunner.h"

namespace lumora::test {

namespace {

// Returns an empty string for any failure, which buildPrograms takes as an error. Exactly one
// image is accepted, because each program is built from a single source text.
std::string unpackSource(const KernelImageList& list) {
    if (list.count != 1) return {};
    std::unique_ptr<uint8_t[]> bytes;
    if (!unpackKernelImage(list.entries[0].image, bytes)) return {};
    return std::string(reinterpret_cast<const char*>(bytes.get()),
                       packedImageUnpackedSize(list.entries[0].image));
}

// The text is created on first use, and open writes the same string that skipReason later returns.
std::string& reasonText() {
    static std::string reason;
    return reason;
}

}  // namespace

OpenClTestDevice* OpenClTestDevice::shared() {
    // The initialiser runs once, and its outcome is kept either way: after a failure each later
    // call returns null without trying again. A device that opened is kept until the process ends.
    static OpenClTestDevice* device = [] {
        auto* d = new OpenClTestDevice;
        if (!d->open(reasonText())) {
            delete d;
            return static_cast<OpenClTestDevice*>(nullptr);
        }
        return d;
    }();
    return device;
}

// Has something to say only after shared() has tried to open the device.
const std::string& OpenClTestDevice::skipReason() {
    return reasonText();
}

bool OpenClTestDevice::open(std::string& reason) {
    // ctest runs several test processes at once: a CPU device needs few
    // threads each, and compiling one work-group function per kernel for all
    // local sizes (instead of one per size) keeps a cold kernel cache cheap.
    // The user's own settings win.
    setenv("POCL_MAX_PTHREAD_COUNT", "2", 0);
    setenv("POCL_CPU_MAX_CU_COUNT", "2", 0);
    setenv("POCL_WORK_GROUP_SPECIALIZATION", "0", 0);
    if (KernelSetRunner::selected()) {
        // Programs of our own in the interface's context still answer the
        // kernel queries.
        if (!KernelSetRunner::open(&context_, &queue_, &device_, reason)) return false;
        return buildPrograms(reason);
    }
    cl_platform_id platforms[8];
    cl_uint platformCount = 0;
    if (clGetPlatformIDs(8, platforms, &platformCount) != CL_SUCCESS || platformCount == 0) {
        reason = "no OpenCL platform (install pocl-opencl-icd)";
        return false;
    }
    // Takes the first device of any type, in platform order. A platform that reports an error
    // leaves device_ null, so the search moves on to the next one.
    for (cl_uint p = 0; p < platformCount && device_ == nullptr; ++p) {
        cl_uint count = 0;
        if (clGetDeviceIDs(platforms[p], CL_DEVICE_TYPE_ALL, 1, &device_, &count) != CL_SUCCESS)
            device_ = nullptr;
    }
    if (device_ == nullptr) {
        reason = "no OpenCL device";
        return false;
    }
    cl_int err = CL_SUCCESS;
    context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
    if (err != CL_SUCCESS) {
        reason = "clCreateContext failed";
        return false;
    }
    queue_ = clCreateCommandQueue(context_, device_, 0, &err);
    if (err != CL_SUCCESS) {
        reason = "clCreateCommandQueue failed";
        return false;
    }
    return buildPrograms(reason);
}

bool OpenClTestDevice::buildPrograms(std::string& reason) {
    // The order matters: the position here becomes the index into programs_, which kernel() reads
    // with the Program value.
    const std::string sources[2] = {unpackSource(kOpenClFilterImages),
                                    unpackSource(kOpenClMotionImages)};
    for (int i = 0; i < 2; ++i) {
        if (sources[i].empty()) {
            reason = "built-in OpenCL program image does not unpack";
            return false;
        }
        programs_[i] = build(sources[i], reason);
        if (programs_[i] == nullptr) return false;
    }
    return true;
}

// Returns null with the reason set on failure. A compile error is also recorded as a test failure,
// so broken kernel source is not mistaken for an absent device.
cl_program OpenClTestDevice::build(const std::string& source, std::string& reason) {
    const char* text = source.c_str();
    const size_t length = source.size();
    cl_int err = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(context_, 1, &text, &length, &err);
    if (err != CL_SUCCESS) {
        reason = "clCreateProgramWithSource failed";
        return nullptr;
    }
    if (clBuildProgram(program, 1, &device_, "", nullptr, nullptr) != CL_SUCCESS) {
        size_t logSize = 0;
        // The first query returns only the log length, which sizes the string that the second one
        // fills.
        clGetProgramBuildInfo(program, device_, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize);
        std::string log(logSize, '\0');
        clGetProgramBuildInfo(program, device_, CL_PROGRAM_BUILD_LOG, logSize, log.data(), nullptr);
        reason = "kernel program does not build:\n" + log;
        ADD_FAILURE() << reason;
        return nullptr;
    }
    return program;
}

// Kernels are created on first use and cached per program. A failed creation is not cached and
// yields null, which launch reports.
cl_kernel OpenClTestDevice::kernel(Program program, const std::string& name) {
    auto found = kernels_[program].find(name);
    if (found != kernels_[program].end()) return found->second;
    cl_int err = CL_SUCCESS;
    cl_kernel k = clCreateKernel(programs_[program], name.c_str(), &err);
    if (err != CL_SUCCESS) return nullptr;
    kernels_[program][name] = k;
    return k;
}

// Grid counts work-groups and block counts the items in each. A failed assertion returns from this
// function only, so the caller carries on.
void OpenClTestDevice::launch(Program program, const std::string& name, KernelDim3 grid,
                              KernelDim3 block, const std::vector<KernelArg>& args) {
    if (KernelSetRunner::selected()) {
        KernelSetRunner::launch(program, name, grid, block, args);
        return;
    }
    cl_kernel k = kernel(program, name);
    ASSERT_NE(k, nullptr) << name;
    // Cached kernels keep their arguments between launches, so the list has to be complete; an
    // omitted trailing argument would silently reuse its earlier value.
    for (size_t i = 0; i < args.size(); ++i) {
        const KernelArg& a = args[i];
        cl_int err = a.kind == KernelArg::kBuffer ? clSetKernelArg(k, i, sizeof(cl_mem), &a.buffer)
                     : a.kind == KernelArg::kInt  ? clSetKernelArg(k, i, 4, &a.i)
                                                  : clSetKernelArg(k, i, 4, &a.f);
        ASSERT_EQ(err, CL_SUCCESS) << name << " argument " << i;
    }
    // OpenCL expects the global size in work items: grid (3, 17, 1) with block (128, 1, 1) becomes
    // 384 x 17 x 1.
    const size_t global[3] = {size_t(grid.x) * block.x, size_t(grid.y) * block.y,
                              size_t(grid.z) * block.z};
    const size_t local[3] = {block.x, block.y, block.z};
    ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 3, nullptr, global, local, 0, nullptr, nullptr),
              CL_SUCCESS)
        << name;
    ASSERT_EQ(clFinish(queue_), CL_SUCCESS) << name;
}

// The caller owns the returned buffer. A failure is recorded without stopping the test.
cl_mem OpenClTestDevice::createBuffer(size_t bytes) {
    cl_int err = CL_SUCCESS;
    cl_mem mem = clCreateBuffer(context_, CL_MEM_READ_WRITE, bytes, nullptr, &err);
    EXPECT_EQ(err, CL_SUCCESS);
    return mem;
}

// The blocking write lets the caller reuse data as soon as this returns.
void OpenClTestDevice::write(cl_mem buffer, const void* data, size_t bytes) {
    if (bytes == 0) return;
    EXPECT_EQ(clEnqueueWriteBuffer(queue_, buffer, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr),
              CL_SUCCESS);
}

// Blocks until data is filled; an empty read makes no OpenCL call.
void OpenClTestDevice::read(cl_mem buffer, void* data, size_t bytes) {
    if (bytes == 0) return;
    EXPECT_EQ(clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr),
              CL_SUCCESS);
}

}  // namespace lumora::test
