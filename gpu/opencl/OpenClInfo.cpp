#include "gpu/opencl/OpenClInfo.h"

namespace lumora {

cl_int readOpenClInfo(const OpenClInfoQuery& query, std::vector<unsigned char>* bytes,
                      bool* sizeFailed) {
    bytes->clear();
    size_t size = 0;
    cl_int r = query(0, nullptr, &size);
    if (sizeFailed != nullptr) *sizeFailed = r != CL_SUCCESS;
    if (r != CL_SUCCESS || size == 0) return r;
    bytes->resize(size);
    r = query(size, bytes->data(), nullptr);
    if (r != CL_SUCCESS) bytes->clear();
    return r;
}

cl_int readOpenClText(const OpenClInfoQuery& query, std::string* text, bool* sizeFailed) {
    std::vector<unsigned char> bytes;
    const cl_int r = readOpenClInfo(query, &bytes, sizeFailed);
    // Up to the first zero: the terminator, or a driver's padding.
    size_t length = 0;
    while (length < bytes.size() && bytes[length] != 0) ++length;
    text->assign(reinterpret_cast<const char*>(bytes.data()), length);
    return r;
}

OpenClInfoQuery platformInfo(const OpenClDriverTable& cl, cl_platform_id platform,
                             cl_platform_info what) {
    return [&cl, platform, what](size_t size, void* value, size_t* sizeRet) {
        return cl.clGetPlatformInfo(platform, what, size, value, sizeRet);
    };
}

OpenClInfoQuery deviceInfo(const OpenClDriverTable& cl, cl_device_id device, cl_device_info what) {
    return [&cl, device, what](size_t size, void* value, size_t* sizeRet) {
        return cl.clGetDeviceInfo(device, what, size, value, sizeRet);
    };
}

OpenClInfoQuery contextInfo(const OpenClDriverTable& cl, cl_context context, cl_context_info what) {
    return [&cl, context, what](size_t size, void* value, size_t* sizeRet) {
        return cl.clGetContextInfo(context, what, size, value, sizeRet);
    };
}

OpenClInfoQuery programInfo(const OpenClDriverTable& cl, cl_program program, cl_program_info what) {
    return [&cl, program, what](size_t size, void* value, size_t* sizeRet) {
        return cl.clGetProgramInfo(program, what, size, value, sizeRet);
    };
}

OpenClInfoQuery programBuildInfo(const OpenClDriverTable& cl, cl_program program,
                                 cl_device_id device, cl_program_build_info what) {
    return [&cl, program, device, what](size_t size, void* value, size_t* sizeRet) {
        return cl.clGetProgramBuildInfo(program, device, what, size, value, sizeRet);
    };
}

}  // namespace lumora
