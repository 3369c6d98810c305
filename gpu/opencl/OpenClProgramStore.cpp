/*
 * Builds OpenCL programs and keeps the device binary of each successful source build in memory, so
 * that a later request for the same device and source skips the compiler. A request for source
 * takes the lock, looks for a kept binary, tries it, and falls back to the source, whose result is
 * then kept. A request that already carries a binary goes straight to the driver. Both paths end
 * in the same build step, which releases the program when it fails, so callers receive either a
 * built program they own or null.
 */
#include "gpu/opencl/OpenClProgramStore.h"

#include <algorithm>

#include "gpu/opencl/OpenClInfo.h"

namespace lumora {

namespace {

// The hash parameter lets a second range continue from the first one's result, as if both lay in
// one block.
uint64_t fnv1a(const void* bytes, uint64_t length, uint64_t hash = 14695981039346656037ull) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (uint64_t i = 0; i < length; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

std::string identityText(const char* deviceIdentity) {
    return deviceIdentity != nullptr ? deviceIdentity : "";
}

}  // namespace

OpenClProgramStore& OpenClProgramStore::instance() {
    static OpenClProgramStore store;
    return store;
}

// Equals the hash of the image followed by the appendix, which is the text fromSource compiles, so
// a changed appendix finds no binary built under the old one. It reads appendix_, so the caller
// must hold the lock.
uint64_t OpenClProgramStore::keyOf(const void* image, uint64_t length) const {
    return fnv1a(appendix_.data(), appendix_.size(), fnv1a(image, length));
}

// The caller must hold the lock for as long as it uses the iterator, since adding or erasing an
// entry invalidates it.
std::vector<OpenClProgramStore::KeptBinary>::iterator OpenClProgramStore::kept(
    cl_device_id device, const char* deviceIdentity, uint64_t imageHash) {
    const std::string identity = identityText(deviceIdentity);
    return std::find_if(kept_.begin(), kept_.end(), [&](const KeptBinary& entry) {
        return entry.device == device && entry.imageHash == imageHash &&
               entry.deviceIdentity == identity;
    });
}

bool OpenClProgramStore::holds(cl_device_id device, const char* deviceIdentity, const void* image,
                               uint64_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    return kept(device, deviceIdentity, keyOf(image, length)) != kept_.end();
}

int OpenClProgramStore::sourceBuildCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return sourceBuilds_;
}

int OpenClProgramStore::keptBinaryCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return int(kept_.size());
}

void OpenClProgramStore::setSourceAppendix(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    appendix_ = text;
}

cl_program OpenClProgramStore::build(const Request& request, cl_int* result,
                                     std::string* buildLog) {
    if (!request.imageIsSource) {
        // This path touches no member of the store, so it takes no lock and may run beside other
        // builds.
        return fromBinary(request, static_cast<const unsigned char*>(request.image),
                          size_t(request.length), result, buildLog);
    }
    // Held through the whole build, compiler time included: a second thread asking for the same
    // image waits here and then finds the binary the first one kept.
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t imageHash = keyOf(request.image, request.length);
    const auto entry = kept(request.device, request.deviceIdentity, imageHash);
    if (entry != kept_.end()) {
        cl_program program =
            fromBinary(request, entry->binary.data(), entry->binary.size(), result, buildLog);
        if (program != nullptr) return program;
        // The kept binary no longer serves the device: the source is built
        // once more, and its failure is the device's.
        kept_.erase(entry);
        // Drops the log of the failed binary build, so that the caller does not read it as the
        // source build's.
        buildLog->clear();
    }
    cl_program program = fromSource(request, result, buildLog);
    // Keeping is optional: if the binary cannot be read back, the program is still returned and
    // the next request compiles again.
    if (program != nullptr) keepBinary(request, program, imageHash);
    return program;
}

cl_program OpenClProgramStore::fromBinary(const Request& request, const unsigned char* bytes,
                                          size_t size, cl_int* result, std::string* buildLog) {
    cl_int status = CL_SUCCESS;
    cl_program program = request.cl->clCreateProgramWithBinary(request.context, 1, &request.device,
                                                               &size, &bytes, &status, result);
    if (*result != CL_SUCCESS) return nullptr;
    *result = finishBuild(request, program, buildLog);
    // On failure finishBuild has already released the program, so the handle must not be passed
    // on.
    return *result == CL_SUCCESS ? program : nullptr;
}

cl_program OpenClProgramStore::fromSource(const Request& request, cl_int* result,
                                          std::string* buildLog) {
    // Lengths are passed explicitly, so the image needs no terminating zero. An empty appendix is
    // left out by passing a count of 1.
    const char* texts[2] = {static_cast<const char*>(request.image), appendix_.c_str()};
    const size_t sizes[2] = {size_t(request.length), appendix_.size()};
    cl_program program = request.cl->clCreateProgramWithSource(
        request.context, appendix_.empty() ? 1 : 2, texts, sizes, result);
    if (*result != CL_SUCCESS) return nullptr;
    // Counted once the program object exists and before it is compiled, so failed compilations
    // count as well.
    ++sourceBuilds_;
    *result = finishBuild(request, program, buildLog);
    return *result == CL_SUCCESS ? program : nullptr;
}

cl_int OpenClProgramStore::finishBuild(const Request& request, cl_program program,
                                       std::string* buildLog) {
    const OpenClDriverTable& cl = *request.cl;
    const cl_int r =
        cl.clBuildProgram(program, 1, &request.device, request.options, nullptr, nullptr);
    if (r == CL_SUCCESS) return r;
    std::string log;
    // The log belongs to the program and has to be read before the release below. If it is empty
    // or cannot be read, buildLog stays as it was.
    if (readOpenClText(programBuildInfo(cl, program, request.device, CL_PROGRAM_BUILD_LOG), &log) ==
            CL_SUCCESS &&
        !log.empty()) {
        *buildLog = log;
    }
    cl.clReleaseProgram(program);
    return r;
}

void OpenClProgramStore::keepBinary(const Request& request, cl_program program,
                                    uint64_t imageHash) {
    const OpenClDriverTable& cl = *request.cl;
    // The program belongs to every device of the context and was built for
    // one: its binaries are listed in the order of its devices, with size 0
    // for the devices it was not built for.
    std::vector<cl_device_id> devices;
    std::vector<size_t> sizes;
    if (readOpenClList(programInfo(cl, program, CL_PROGRAM_DEVICES), &devices) != CL_SUCCESS ||
        readOpenClList(programInfo(cl, program, CL_PROGRAM_BINARY_SIZES), &sizes) != CL_SUCCESS) {
        return;  // nothing to keep: the next context builds the source again
    }
    const auto device = std::find(devices.begin(), devices.end(), request.device);
    if (device == devices.end()) return;
    size_t index = size_t(device - devices.begin());
    // A driver that lists only the devices a program was built for answers
    // with the one entry of this device.
    if (sizes.size() != devices.size()) {
        if (sizes.size() != 1) return;
        index = 0;
    }
    // Size 0 means the driver has no binary for this device, and keeping an empty one would only
    // make the next request fail first.
    if (sizes[index] == 0) return;
    std::vector<unsigned char> binary(sizes[index]);
    // The driver expects one pointer for each listed device and skips the null ones. For sizes 0,
    // 5000, 0 and index 1, only the middle pointer is set and 5000 bytes are copied.
    std::vector<unsigned char*> targets(sizes.size(), nullptr);
    targets[index] = binary.data();
    if (cl.clGetProgramInfo(program, CL_PROGRAM_BINARIES, targets.size() * sizeof(unsigned char*),
                            targets.data(), nullptr) != CL_SUCCESS) {
        return;
    }
    // build comes here only when no entry matched or the matching one was erased, so a device,
    // identity and hash have at most one entry.
    kept_.push_back(
        {request.device, identityText(request.deviceIdentity), imageHash, std::move(binary)});
}

}  // namespace lumora
