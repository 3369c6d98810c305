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
// an image on a device is kept as the device's binary (CL_PROGRAM_BINARIES),
// and every later context on that device is created from it. Builds run one
// at a time, so contexts created together on one device build once.
class OpenClProgramStore {
public:
    struct Request {
        const OpenClDriverTable* cl;
        cl_context context;
        cl_device_id device;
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
    bool holds(cl_device_id device, const void* image, uint64_t length);
    // Source builds so far (tests).
    int sourceBuildCount();
    // Test hook: text appended to every source built from now on (empty:
    // none); a broken appendix makes every source build fail.
    void setSourceAppendix(const std::string& text);

private:
    struct KeptBinary {
        cl_device_id device;
        uint64_t imageHash;
        std::vector<unsigned char> binary;
    };

    uint64_t keyOf(const void* image, uint64_t length) const;
    const KeptBinary* kept(cl_device_id device, uint64_t imageHash) const;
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
