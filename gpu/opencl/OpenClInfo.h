#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gpu/opencl/OpenClDriver.h"
#include "gpu/opencl/OpenClHeaders.h"

namespace lumora {

// Every clGet*Info answer whose length the caller cannot know (texts,
// lists) is read here: the size first, then the value into exactly that
// room. The standard makes a smaller buffer CL_INVALID_VALUE, and a list
// has one entry per object it covers (a program's binaries: one per device
// of the program). Fixed-size answers are read with the size of their type.

// One clGet*Info call with the object and the parameter already bound.
using OpenClInfoQuery = std::function<cl_int(size_t size, void* value, size_t* sizeRet)>;

// The whole answer as bytes. sizeFailed (may be null) tells whether the
// size query was the failing call.
cl_int readOpenClInfo(const OpenClInfoQuery& query, std::vector<unsigned char>* bytes,
                      bool* sizeFailed = nullptr);

// A text answer, without its terminating zero.
cl_int readOpenClText(const OpenClInfoQuery& query, std::string* text, bool* sizeFailed = nullptr);

// A list answer of whole entries.
template <typename Entry>
cl_int readOpenClList(const OpenClInfoQuery& query, std::vector<Entry>* list) {
    std::vector<unsigned char> bytes;
    const cl_int r = readOpenClInfo(query, &bytes);
    list->assign(bytes.size() / sizeof(Entry), Entry{});
    if (r == CL_SUCCESS && !list->empty()) {
        std::copy_n(bytes.data(), list->size() * sizeof(Entry),
                    reinterpret_cast<unsigned char*>(list->data()));
    }
    return r;
}

// The queries of the objects the GPU layer asks about.
OpenClInfoQuery platformInfo(const OpenClDriverTable& cl, cl_platform_id platform,
                             cl_platform_info what);
OpenClInfoQuery deviceInfo(const OpenClDriverTable& cl, cl_device_id device, cl_device_info what);
OpenClInfoQuery contextInfo(const OpenClDriverTable& cl, cl_context context, cl_context_info what);
OpenClInfoQuery programInfo(const OpenClDriverTable& cl, cl_program program, cl_program_info what);
OpenClInfoQuery programBuildInfo(const OpenClDriverTable& cl, cl_program program,
                                 cl_device_id device, cl_program_build_info what);

}  // namespace lumora
