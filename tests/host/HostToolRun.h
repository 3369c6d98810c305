#pragma once

// Running the stand-in host `lumora-host` from a test as a separate process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

// A launcher for runTool that writes the peak resident memory of the tool's
// process, in KiB, to `report` and passes its exit status on. A child of
// the test would start its count from the test's own peak, which other
// tests have grown, so a small perl process runs the tool as its child and
// reports that child's peak.
std::string peakMemoryLauncher(const std::filesystem::path& report);

// The peak runTool's run with peakMemoryLauncher(report) wrote; -1 when none.
long peakMemoryKiB(const std::filesystem::path& report);

// The test-clip tool the build puts beside lumora-host.
inline std::filesystem::path testClipToolPath() {
    return hostToolPath().parent_path() / "lumora-testclip";
}

}  // namespace lumora
