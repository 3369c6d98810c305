#pragma once

// Running the stand-in host `lumora-host` from a test as a separate process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestFolder.h"

namespace lumora {

inline std::filesystem::path hostToolPath() {
#ifdef LUMORA_HOST_TOOL
    return LUMORA_HOST_TOOL;
#else
    // The build puts the tool in host/ beside the tests' folder.
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "host" /
           "lumora-host";
#endif
}

// The folder for the tests' files: the build's when ctest runs them.
inline std::filesystem::path hostTestTemp() {
    return testing_support::testTempRoot();
}

using testing_support::freshTestFolder;

// A path as one shell word.
std::string shellQuoted(const std::filesystem::path& path);

// The whole file, bytes as they are; empty when it cannot be read.
std::string fileText(const std::filesystem::path& path);

// Whether `text` has the whole line `line`, in which a '*' stands for any
// run of characters within the line (a number the test cannot know).
bool hasLine(const std::string& text, const std::string& line);

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    // The tool's peak resident memory in KiB, when it was measured; else -1.
    long peakKiB = -1;
};

// Runs the tool with `arguments` (already shell words) and the settings of
// the library kept in `home`, capturing its output in files of `folder`.
// `environment` holds words for env (-u options first, then VAR=value);
// `launcher` is put before everything (xvfb-run, for example). Qt,
// fontconfig and D-Bus leave allocations of their start-up behind that
// differ between display platforms: in a sanitizer build the tool runs
// without the leak check.
ToolRun runHostTool(const std::string& arguments, const std::filesystem::path& folder,
                    const std::filesystem::path& home, const std::string& environment = "",
                    const std::string& launcher = "");
// The same with another tool (the test-clip tool, for example).
ToolRun runTool(const std::filesystem::path& tool, const std::string& arguments,
                const std::filesystem::path& folder, const std::filesystem::path& home,
                const std::string& environment = "", const std::string& launcher = "");

// A launcher that runs what follows it and writes its peak resident
// memory in KiB to `report`, exiting as it exited. A child of the test
// would start its count from the test's own peak, which other tests have
// grown, so a small perl process runs it and reports that child's peak
// (getrusage, system call 98 on x86-64, for its waited-for children).
std::string peakMeasuringLauncher(const std::filesystem::path& report);
// The peak the launcher wrote; -1 when there is none.
long reportedPeakKiB(const std::filesystem::path& report);

// One run of a tool as runTool takes it, in a folder of its own.
struct ToolInvocation {
    std::filesystem::path tool;
    std::string arguments;
    std::filesystem::path folder;
    std::filesystem::path home;
    std::string environment;
    std::string launcher;  // before the peak measure, when there is one
    bool measurePeak = false;
};

// Runs every invocation, `atOnce` at a time, and answers their results in
// the order given: a table of runs that each end fast takes the time of a
// few.
std::vector<ToolRun> runToolsAtOnce(const std::vector<ToolInvocation>& runs, size_t atOnce = 4);

// The test-clip tool the build puts beside lumora-host.
inline std::filesystem::path testClipToolPath() {
    return hostToolPath().parent_path() / "lumora-testclip";
}

}  // namespace lumora
