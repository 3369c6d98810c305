/*
 * Checks three lookups with tables of input and expected answer: the version and driver build in
 * an OpenCL version string, the text for an OpenCL status code, and the AMD family and chip number
 * for a device name. Each loop streams its input into the failure message, so a broken row names
 * itself. Input that is not recognized has a fixed answer too, zeros or "Unknown OpenCL error",
 * and the tables hold such rows beside the good ones.
 */
#include "gpu/opencl/OpenClVersion.h"

#include <gtest/gtest.h>

#include "gpu/opencl/AmdChipTable.h"
#include "gpu/opencl/GPUOpenCLApi.h"
#include "gpu/opencl/OpenClErrorText.h"

namespace lumora {
namespace {

// A string that does not parse expects four zeros; one whose version parses but whose build does
// not keeps its version and expects zeros for the build alone.
struct VersionCase {
    const char* text;
    int major, minor, buildMajor, buildMinor;
};

TEST(OpenClVersion, ParsesVersionAndDriverBuild) {
    const VersionCase cases[] = {
        {"OpenCL 1.2 AMD-APP (1268.1)", 1, 2, 1268, 1},
        {"OpenCL 1.1 AMD-APP (451)", 1, 1, 0, 0},  // no dot in the build
        {"OpenCL 1.2 AMD-APP (1124.2)", 1, 2, 1124, 2},
        {"OpenCL 1.0 words (3.4.5)", 1, 0, 3, 4},  // the leftmost dot counts
        {"OpenCL 3.0 PoCL 3.1+debian  Linux, RELOC, LLVM 15.0.6", 3, 0, 0, 0},
        {"OpenCL 2.0 words 1268.1)", 2, 0, 0, 0},  // no opening parenthesis
        {"OpenCL 1.2", 0, 0, 0, 0},                // no blank after the version
        {"OpenCL 12", 0, 0, 0, 0},
        {"OpenCL 12 x", 0, 0, 0, 0},               // no dot
        {"OpenCL 1234567.8 x", 1234567, 8, 0, 0},  // dot at position 14
        {"OpenCL 12345678.9 x", 0, 0, 0, 0},       // dot at position 15
        {"OpenCL 1.123456 x", 1, 123456, 0, 0},    // blank 7 after the dot
        {"OpenCL 1.1234567 x", 0, 0, 0, 0},        // blank 8 after the dot
        {"OpenCL ", 0, 0, 0, 0},
        {"OpenCL", 0, 0, 0, 0},
        {"OpenGL 1.2 x (1.1)", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const VersionCase& c : cases) {
        // Starting from -1 shows whether the parser writes all its outputs: refused strings expect
        // 0, so a value left untouched fails the row.
        int major = -1, minor = -1, buildMajor = -1, buildMinor = -1;
        parseOpenCLVersion(c.text, &major, &minor, &buildMajor, &buildMinor);
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
        EXPECT_EQ(buildMajor, c.buildMajor) << c.text;
        EXPECT_EQ(buildMinor, c.buildMinor) << c.text;
    }
    // The code is major times 100 plus minor, so 1.2 gives 102. The last string has no blank after
    // its version and gives 0.
    EXPECT_EQ(openClVersionCode("OpenCL 1.2 AMD-APP (1268.1)"), 102);
    EXPECT_EQ(openClVersionCode("OpenCL 1.1 AMD-APP (451)"), 101);
    EXPECT_EQ(openClVersionCode("OpenCL 1.0 x"), 100);
    EXPECT_EQ(openClVersionCode("OpenCL 1.0"), 0);
}

TEST(OpenClErrorText, NamesTheStandardCodesAndNothingElse) {
    const std::pair<int16_t, const char*> cases[] = {
        {0, "CL_SUCCESS"},
        {-1, "CL_DEVICE_NOT_FOUND"},
        {-11, "CL_BUILD_PROGRAM_FAILURE"},
        {-19, "CL_KERNEL_ARG_INFO_NOT_AVAILABLE"},
        {-30, "CL_INVALID_VALUE"},
        {-38, "CL_INVALID_MEM_OBJECT"},
        {-61, "CL_INVALID_BUFFER_SIZE"},
        {-68, "CL_INVALID_DEVICE_PARTITION_COUNT"},
        {-20, "Unknown OpenCL error"},
        {-29, "Unknown OpenCL error"},
        {-69, "Unknown OpenCL error"},
        {-1000, "Unknown OpenCL error"},
        {1, "Unknown OpenCL error"},
    };
    GPUOCLApi api;
    for (const auto& [code, name] : cases) {
        EXPECT_STREQ(openClErrorText(code), name) << code;
        EXPECT_STREQ(api.getErrorString(code), name) << code;
    }
    // Every code from -1 to -19 and -30 to -68 has its own name.
    for (int code = -68; code <= 0; ++code) {
        // Codes -20 to -29 fail both comparisons and must be unknown, while 0 passes the first.
        // The text is made a std::string below so that contents are compared, not pointers.
        const bool named = code >= -19 || code <= -30;
        EXPECT_EQ(std::string(openClErrorText(int16_t(code))) != "Unknown OpenCL error", named)
            << code;
    }
}

TEST(AmdChipTable, FindsTheFirstCodeNameInTheDeviceName) {
    // A chip name may stand anywhere in the text, but its case counts: "AMD Tahiti XT" is found,
    // "tahiti" gives zeros.
    const std::tuple<const char*, int, int> cases[] = {
        {"Tahiti", 3, 34},    {"AMD Tahiti XT", 3, 34},
        {"Juniper", 1, 11},   {"Cypress", 1, 12},
        {"Barts", 2, 22},     {"Cayman", 2, 23},
        {"Capeverde", 3, 31}, {"Bonaire", 3, 32},
        {"Pitcairn", 3, 33},  {"Hainan", 4, 41},
        {"Hawaii", 5, 51},    {"tahiti", 0, 0},
        {"cpu-x86-64", 0, 0}, {"", 0, 0},
    };
    for (const auto& [name, family, chip] : cases) {
        const AmdChip found = findAmdChip(name);
        EXPECT_EQ(found.family, family) << name;
        EXPECT_EQ(found.chipNumber, chip) << name;
    }
    // Table order decides between two names.
    EXPECT_EQ(findAmdChip("Hawaii Juniper").chipNumber, 11);
}

}  // namespace
}  // namespace lumora
