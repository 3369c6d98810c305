#pragma once

// Test-only OpenCL runner: one context, queue and the two kernel programs
// (unpacked from the built-in images) shared by every test of the process,
// since compiling the programs is the slow part.

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gpu/kernels/KernelCatalog.h"

namespace lumora::test {

// A kernel argument: a buffer, a 32-bit integer or a float.
struct KernelArg {
    enum Kind { kBuffer, kInt, kFloat } kind;
    cl_mem buffer = nullptr;
    int32_t i = 0;
    float f = 0;
};
inline KernelArg argBuffer(cl_mem b) {
    return {KernelArg::kBuffer, b, 0, 0};
}
inline KernelArg argInt(int64_t v) {
    return {KernelArg::kInt, nullptr, int32_t(v), 0};
}
inline KernelArg argFloat(float v) {
    return {KernelArg::kFloat, nullptr, 0, v};
}

class OpenClTestDevice {
public:
    enum Program { kFilter, kMotion };

    // The process's device, or null when no OpenCL platform is usable;
    // skipReason() then says why.
    static OpenClTestDevice* shared();
    static const std::string& skipReason();

    cl_kernel kernel(Program program, const std::string& name);
    // Global size grid x block per axis; waits until the kernel has run.
    void launch(Program program, const std::string& name, KernelDim3 grid, KernelDim3 block,
                const std::vector<KernelArg>& args);

    cl_mem createBuffer(size_t bytes);
    void write(cl_mem buffer, const void* data, size_t bytes);
    void read(cl_mem buffer, void* data, size_t bytes);
    cl_device_id device() const { return device_; }

private:
    OpenClTestDevice() = default;
    bool open(std::string& reason);
    bool buildPrograms(std::string& reason);
    cl_program build(const std::string& source, std::string& reason);

    cl_device_id device_ = nullptr;
    cl_context context_ = nullptr;
    cl_command_queue queue_ = nullptr;
    cl_program programs_[2] = {nullptr, nullptr};
    std::map<std::string, cl_kernel> kernels_[2];
};

// A device buffer with a host copy; released with the object.
template <class T>
class DeviceArray {
public:
    DeviceArray(OpenClTestDevice& device, std::vector<T> values)
        : device_(device), host(std::move(values)) {
        mem_ = device_.createBuffer(host.size() * sizeof(T) + 64);
        upload();
    }
    ~DeviceArray() { clReleaseMemObject(mem_); }
    DeviceArray(const DeviceArray&) = delete;
    DeviceArray& operator=(const DeviceArray&) = delete;

    void upload() { device_.write(mem_, host.data(), host.size() * sizeof(T)); }
    std::vector<T>& download() {
        device_.read(mem_, host.data(), host.size() * sizeof(T));
        return host;
    }
    KernelArg arg() const { return argBuffer(mem_); }

private:
    OpenClTestDevice& device_;
    cl_mem mem_ = nullptr;

public:
    std::vector<T> host;
};

}  // namespace lumora::test
