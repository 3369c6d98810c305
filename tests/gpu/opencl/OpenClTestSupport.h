#pragma once

// Helpers of the OpenCL interface tests: the portable CPU runtime selected
// as the OpenCL vendor, the device policy for a scope, a small kernel
// provider, and a driver table in front of the real library that counts
// calls, fails a chosen one, keeps a tally of live OpenCL objects and
// answers the info queries as the standard says (CheckingDriverLayer.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "../PoclSelection.h"
#include "gpu/GPUError.h"
#include "gpu/opencl/GPUOpenCLApi.h"
#include "gpu/opencl/OpenClDevicePolicy.h"
#include "gpu/opencl/OpenClDriver.h"
#include "gpu/opencl/OpenClKernelProviders.h"

namespace lumora::test {

class ScopedDevicePolicy {
public:
    explicit ScopedDevicePolicy(const OpenClDevicePolicy& policy)
        : previous_(openClDevicePolicy()) {
        setOpenClDevicePolicy(policy);
    }
    ~ScopedDevicePolicy() { setOpenClDevicePolicy(previous_); }
    ScopedDevicePolicy(const ScopedDevicePolicy&) = delete;
    ScopedDevicePolicy& operator=(const ScopedDevicePolicy&) = delete;

private:
    OpenClDevicePolicy previous_;
};

// A kernel provider with one program of two kernels, "addOne" (adds 1 to
// each int of a buffer, one per work-item) and "globalSize" (item 0 writes
// the global size of axis 0), registered for its scope. Its per-thread
// kernel tables follow the contexts like a kernel set's.
class TestProgramProvider {
public:
    explicit TestProgramProvider(GPUOCLApi* api);
    ~TestProgramProvider();
    TestProgramProvider(const TestProgramProvider&) = delete;
    TestProgramProvider& operator=(const TestProgramProvider&) = delete;

    // Program text handed to createContext (the default program unless set).
    static void setSource(const std::string& source);
    // onProgramBuilt answers false while set.
    static void setRefuse(bool refuse);
    static int tableCount();

    // Launches a kernel for the calling thread as a kernel set does: a
    // thread without a table gets a reported gekThreadIsNotInitialized.
    static void launch(const char* kernel, uint64_t buffer, const uint32_t grid[3],
                       const uint32_t block[3]);

    static const OCLKernelImageProvider& row();
};

// What a disguised runtime answers instead of its own texts (empty: its own).
struct Disguise {
    std::string platformVendor;
    std::string platformVersion;
    std::string platformProfile;
    // An embedded-profile platform of the same vendor (the disguised one, or
    // else the runtime's) is listed before the runtime's own.
    bool embeddedPlatformFirst = false;
    std::string deviceName;
    std::string deviceVersion;
    std::string driverVersion;
    cl_uint addressBits = 0;  // 0: the real value
    // GPU device queries and contexts are served with the runtime's devices.
    bool cpuAsGpu = false;
};

// The runtime disguised as an AMD platform with one GPU of the named chip,
// driver build and OpenCL versions.
inline Disguise amdDevice(const char* name, const char* build, const char* platformVersion = "1.2",
                          const char* deviceVersion = "1.2") {
    Disguise d;
    d.platformVendor = "Advanced Micro Devices, Inc.";
    d.platformVersion = std::string("OpenCL ") + platformVersion + " AMD-APP (" + build + ")";
    d.deviceName = name;
    d.deviceVersion = std::string("OpenCL ") + deviceVersion + " AMD-APP (" + build + ")";
    d.cpuAsGpu = true;
    return d;
}

// The driver table in front of the real library, installed for its scope.
class DriverShim {
public:
    DriverShim();
    ~DriverShim();
    DriverShim(const DriverShim&) = delete;
    DriverShim& operator=(const DriverShim&) = delete;

    // The n-th call from now (1-based) fails; 0 fails none.
    void failCall(long n);
    // The n-th call of the named entry from now fails (1-based).
    void failEntry(const std::string& name, long n = 1);
    // Calls since the shim was installed or the counts were reset, in total
    // and per entry.
    long calls() const;
    long calls(const std::string& name) const;
    void resetCounts();
    // OpenCL objects created through the shim and not yet released.
    long liveObjects() const;
    void setDisguise(const Disguise& disguise);
};

}  // namespace lumora::test
