/*
 * Decides whether an OpenCL driver can be used by loading it, asking it a chain of questions and
 * closing it again. The hooks run around the load, then the platform is checked by profile,
 * version, driver build and device count, and the first answer that does not fit ends the chain
 * with a message in the log. Nothing read from the driver outlives the probe; callers get only the
 * verdict and the text.
 */
#include "gpu/opencl/OpenClProbe.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/OpenClProbeHooks.h"
#include "gpu/opencl/OpenClDevicePolicy.h"
#include "gpu/opencl/OpenClDriver.h"
#include "gpu/opencl/OpenClInfo.h"
#include "gpu/opencl/OpenClPlatformChoice.h"
#include "gpu/opencl/OpenClVersion.h"

namespace lumora {

namespace {

const char kInitFailure[] =
    "Failed to initialize OpenCL.\nIf you use an AMD card, please install the latest AMD driver "
    "with OpenCL support.";

void append(std::string* log, const char* text) {
    if (log != nullptr) log->append(text);
}

// Compares the pair in order, so the minor number counts only when the majors are equal. With a
// minimum of 1268.1, build 1268.0 fails while 1268.1 and 1300.0 pass.
bool buildAccepted(const OpenClDevicePolicy& policy, int buildMajor, int buildMinor) {
    if (!policy.checkDriverBuild) return true;
    return buildMajor > policy.minimumDriverBuild[0] ||
           (buildMajor == policy.minimumDriverBuild[0] &&
            buildMinor >= policy.minimumDriverBuild[1]);
}

// Steps after the load: true when the platform and its devices pass.
bool checkPlatform(const OpenClDriverTable& cl, const OpenClDevicePolicy& policy,
                   std::string* log) {
    cl_uint count = 0;
    // The first call asks only for the count, which sizes the array that the second call fills.
    if (cl.clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) {
        append(log, kInitFailure);
        return false;
    }
    std::vector<cl_platform_id> platforms(count);
    if (cl.clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) {
        append(log, kInitFailure);
        return false;
    }
    const cl_platform_id platform = acceptedOpenClPlatform(cl, platforms, policy.platformVendor);
    std::string text;
    if (platform == nullptr) {
        append(log, kInitFailure);
        return false;
    }
    if (readOpenClText(platformInfo(cl, platform, CL_PLATFORM_PROFILE), &text) != CL_SUCCESS ||
        text != "FULL_PROFILE") {
        append(log, kInitFailure);
        return false;
    }
    if (readOpenClText(platformInfo(cl, platform, CL_PLATFORM_VERSION), &text) != CL_SUCCESS) {
        append(log, kInitFailure);
        return false;
    }
    int major = 0, minor = 0, buildMajor = 0, buildMinor = 0;
    parseOpenCLVersion(text.c_str(), &major, &minor, &buildMajor, &buildMinor);
    // A version text that does not parse leaves all four numbers 0, so the major test refuses it
    // even when the policy skips the build check.
    if (major < 1 || !buildAccepted(policy, buildMajor, buildMinor)) {
        append(log, kInitFailure);
        return false;
    }
    cl_uint devices = 0;
    const cl_int r = cl.clGetDeviceIDs(platform, policy.deviceType, 0, nullptr, &devices);
    // OpenCL reports a lack of matching devices as an error code of its own, so it is told apart
    // here from real failures and gets its own message.
    if (r == CL_DEVICE_NOT_FOUND || (r == CL_SUCCESS && devices == 0)) {
        append(log,
               "Failed to find AMD GPU Devices.\nIf you use an AMD card, please install the "
               "latest AMD driver with OpenCL support.");
        return false;
    }
    if (r != CL_SUCCESS) {
        append(log, kInitFailure);
        return false;
    }
    return true;
}

}  // namespace

bool detectOpenCLDriver(std::string* log) {
    return detectOpenCLDriverIn(kOpenClLibrary, log);
}

bool detectOpenCLDriverIn(const char* library, std::string* log) {
    append(log, "Looking for AMD OpenCL-capable devices...\n");
    const OpenClProbeHooks hooks = openClProbeHooks();
    // A refusal returns before beforeLoad, so afterLoad is not called either and the pair stays
    // balanced.
    if (hooks.preCheck != nullptr && !hooks.preCheck(log)) return false;
    if (hooks.beforeLoad != nullptr) hooks.beforeLoad();
    // A driver that crashes inside the load or the queries takes the process
    // down here; the hooks then leave the mark that skips it next time.
    OpenClDriverTable table{};
    void* handle = nullptr;
    bool passed = false;
    if (!openOpenClDriver(&table, &handle, library)) {
        char text[256];
        // A long library path cuts the message at 255 characters instead of overrunning the
        // buffer.
        std::snprintf(text, sizeof text,
                      "Failed to load OpenCL library (%s).\nIf you use an AMD card, please "
                      "install the latest AMD driver with OpenCL support.",
                      library);
        append(log, text);
    } else {
        passed = checkPlatform(table, openClDevicePolicy(), log);
        // Must follow the platform check, which calls through the table's entries into the loaded
        // library.
        closeOpenClDriver(handle);
    }
    // Runs after a failed load or check too: surviving the contact is what counts here, not the
    // verdict.
    if (hooks.afterLoad != nullptr) hooks.afterLoad();
    if (passed) append(log, "OpenCL initialized successfully.\n");
    return passed;
}

}  // namespace lumora
