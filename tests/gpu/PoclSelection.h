#pragma once

// The portable CPU runtime (POCL) as the OpenCL vendor of a test process.

#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace lumora::test {

inline const char kPoclVendorFile[] = "/etc/OpenCL/vendors/pocl.icd";

// Points the ICD loader at the portable runtime's vendor file and keeps the
// runtime light (a few threads, no per-size kernel compiles). Call before
// the first OpenCL call of the process. False when the runtime is absent.
inline bool selectPocl() {
    if (access(kPoclVendorFile, R_OK) != 0) return false;
    setenv("OCL_ICD_VENDORS", kPoclVendorFile, 1);
    setenv("POCL_MAX_PTHREAD_COUNT", "2", 0);
    setenv("POCL_CPU_MAX_CU_COUNT", "2", 0);
    setenv("POCL_WORK_GROUP_SPECIALIZATION", "0", 0);
    return true;
}

// Whether gtest should skip: the runtime is absent.
inline std::string poclSkipReason() {
    return selectPocl() ? std::string() : std::string("no POCL vendor file (pocl-opencl-icd)");
}

}  // namespace lumora::test
