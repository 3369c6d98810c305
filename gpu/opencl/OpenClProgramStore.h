#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/opencl/OpenClDriver.h"
#include "gpu/opencl/OpenClHeaders.h"

namespace lumora {

// The programs of every context of the process. The packed OpenCL images
// hold program source, and a source build costs seconds: the first build of
// an image on a device is kept as that device's binary (its own entry of
// CL_PROGRAM_BINARIES), and every later context on the device is created
// from it. A binary is kept for the device handle together with what the
// device's build depends on (its name, OpenCL version and driver version),
// so a handle that comes to stand for another device or driver finds none.
// A kept binary that no longer loads or builds is dropped and the source is
// built once more. Builds run one at a time, so contexts created together
// on one device build once.
class OpenClProgramStore {
public:
    struct Request {
        const OpenClDriverTable* cl;
        cl_context context;
        cl_device_id device;
        // What identifies the device's builds besides its handle.
        const char* deviceIdentity;
        const void* image;
        uint64_t length;
        // The image is program source; otherwise a device binary, loaded as it is.
        bool imageIsSource;
        const char* options;
    };

    static OpenClProgramStore& instance();

    // A built program, or null with the OpenCL result of the failing call
    // and, after a failed build, the whole build log.
    cl_program build(const Request& request, cl_int* result, std::string* buildLog);
    // Whether a binary of the image is kept for the device.
    bool holds(cl_device_id device, const char* deviceIdentity, const void* image, uint64_t length);
    // Source builds so far (tests).
    int sourceBuildCount();
    // Binaries kept now, of every device and image (tests).
    int keptBinaryCount();
    // Test hook: text appended to every source built from now on (empty:
    // none); a broken appendix makes every source build fail.
    void setSourceAppendix(const std::string& text);

private:
    struct KeptBinary {
        cl_device_id device;
        std::string deviceIdentity;
        uint64_t imageHash;
        std::vector<unsigned char> binary;
    };

    uint64_t keyOf(const void* image, uint64_t length) const;
    std::vector<KeptBinary>::iterator kept(cl_device_id device, const char* deviceIdentity,
                                           uint64_t imageHash);
    cl_program fromBinary(const Request& request, const unsigned char* bytes, size_t size,
                          cl_int* result, std::string* buildLog);
    cl_program fromSource(const Request& request, cl_int* result, std::string* buildLog);
    cl_int finishBuild(const Request& request, cl_program program, std::string* buildLog);
    void keepBinary(const Request& request, cl_program program, uint64_t imageHash);

    std::mutex lock_;
    std::vector<KeptBinary> kept_;
    std::string appendix_;
    int sourceBuilds_ = 0;
};

}  // namespace lumora
