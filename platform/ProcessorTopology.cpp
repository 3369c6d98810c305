/*
 * Counts logical processors through sysconf and physical cores by reading the topology files of
 * each cpuN folder. queryProcessorCounts combines both, unless an override is set, which then
 * replaces both counts. overrideMutex guards the override, so it can be changed while other
 * threads query.
 */
#include "platform/ProcessorTopology.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace lumora {

namespace {

std::mutex overrideMutex;
std::optional<ProcessorCounts> countsOverride;

// "cpu" followed by digits only; the folder also holds cpufreq, cpuidle, ...
bool isCpuFolderName(const char* name) {
    // The prefix test comes first, so name[3] exists, if only as the terminator. cpu12 passes; cpu
    // and cpufreq do not.
    if (std::string(name).rfind("cpu", 0) != 0 || name[3] == '\0') return false;
    for (const char* c = name + 3; *c != '\0'; ++c) {
        if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
    }
    return true;
}

bool readNumber(const std::string& path, long& value) {
    std::ifstream file(path);
    return static_cast<bool>(file >> value);
}

}  // namespace

int64_t countPhysicalCores(const std::string& cpuRoot) {
    DIR* folder = opendir(cpuRoot.c_str());
    if (folder == nullptr) return 0;
    // Logical processors of one core share a pair, so the set keeps it once: (0,0), (0,1), (0,0),
    // (0,1) count as 2. The package is needed because core ids can repeat between packages.
    std::set<std::pair<long, long>> cores;
    while (const dirent* entry = readdir(folder)) {
        if (!isCpuFolderName(entry->d_name)) continue;
        const std::string topology = cpuRoot + "/" + entry->d_name + "/topology/";
        long package = 0;
        long core = 0;
        if (readNumber(topology + "physical_package_id", package) &&
            readNumber(topology + "core_id", core)) {
            cores.emplace(package, core);
        }
    }
    closedir(folder);
    return static_cast<int64_t>(cores.size());
}

int64_t countLogicalProcessors() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure.
    return online > 0 ? online : 1;
}

ProcessorCounts queryProcessorCounts() {
    {
        std::lock_guard<std::mutex> guard(overrideMutex);
        if (countsOverride) return *countsOverride;
    }
    ProcessorCounts counts;
    counts.logicalProcessors = countLogicalProcessors();
    counts.physicalCores = countPhysicalCores("/sys/devices/system/cpu");
    return counts;
}

void setProcessorCountsOverride(const ProcessorCounts* counts) {
    std::lock_guard<std::mutex> guard(overrideMutex);
    if (counts != nullptr) {
        countsOverride = *counts;
    } else {
        countsOverride.reset();
    }
}

}  // namespace lumora
