#include "gpu/opencl/OpenClProgramStore.h"

namespace lumora {

namespace {

uint64_t fnv1a(const void* bytes, uint64_t length, uint64_t hash = 14695981039346656037ull) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (uint64_t i = 0; i < length; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

}  // namespace

OpenClProgramStore& OpenClProgramStore::instance() {
    static OpenClProgramStore store;
    return store;
}

uint64_t OpenClProgramStore::keyOf(const void* image, uint64_t length) const {
    return fnv1a(appendix_.data(), appendix_.size(), fnv1a(image, length));
}

const OpenClProgramStore::KeptBinary* OpenClProgramStore::kept(cl_device_id device,
                                                               uint64_t imageHash) const {
    for (const KeptBinary& entry : kept_) {
        if (entry.device == device && entry.imageHash == imageHash) return &entry;
    }
    return nullptr;
}

bool OpenClProgramStore::holds(cl_device_id device, const void* image, uint64_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    return kept(device, keyOf(image, length)) != nullptr;
}

int OpenClProgramStore::sourceBuildCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return sourceBuilds_;
}

void OpenClProgramStore::setSourceAppendix(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    appendix_ = text;
}

cl_program OpenClProgramStore::build(const Request& request, cl_int* result,
                                     std::string* buildLog) {
    if (!request.imageIsSource) {
        return fromBinary(request, static_cast<const unsigned char*>(request.image),
                          size_t(request.length), result, buildLog);
    }
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t imageHash = keyOf(request.image, request.length);
    if (const KeptBinary* entry = kept(request.device, imageHash)) {
        return fromBinary(request, entry->binary.data(), entry->binary.size(), result, buildLog);
    }
    cl_program program = fromSource(request, result, buildLog);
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
    return *result == CL_SUCCESS ? program : nullptr;
}

cl_program OpenClProgramStore::fromSource(const Request& request, cl_int* result,
                                          std::string* buildLog) {
    const char* texts[2] = {static_cast<const char*>(request.image), appendix_.c_str()};
    const size_t sizes[2] = {size_t(request.length), appendix_.size()};
    cl_program program = request.cl->clCreateProgramWithSource(
        request.context, appendix_.empty() ? 1 : 2, texts, sizes, result);
    if (*result != CL_SUCCESS) return nullptr;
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
    size_t logSize = 0;
    if (cl.clGetProgramBuildInfo(program, request.device, CL_PROGRAM_BUILD_LOG, 0, nullptr,
                                 &logSize) == CL_SUCCESS &&
        logSize >= 2) {
        std::vector<char> log(logSize + 1, '\0');
        if (cl.clGetProgramBuildInfo(program, request.device, CL_PROGRAM_BUILD_LOG, logSize,
                                     log.data(), nullptr) == CL_SUCCESS) {
            buildLog->assign(log.data());
        }
    }
    cl.clReleaseProgram(program);
    return r;
}

void OpenClProgramStore::keepBinary(const Request& request, cl_program program,
                                    uint64_t imageHash) {
    const OpenClDriverTable& cl = *request.cl;
    size_t size = 0;
    if (cl.clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr) !=
            CL_SUCCESS ||
        size == 0) {
        return;  // nothing to keep: the next context builds the source again
    }
    std::vector<unsigned char> binary(size);
    unsigned char* out = binary.data();
    if (cl.clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof out, &out, nullptr) !=
        CL_SUCCESS) {
        return;
    }
    kept_.push_back({request.device, imageHash, std::move(binary)});
}

}  // namespace lumora
