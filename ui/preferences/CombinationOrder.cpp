#include "ui/preferences/CombinationOrder.h"

#include <algorithm>

namespace lumora {

namespace {

int deviceCountOf(const PerformanceSettings& performance) {
    return std::min<int>(performance.deviceCount, PerformanceSettings::kMaxDevices);
}

uint64_t binomial(uint64_t n, uint64_t k) {
    uint64_t result = 1;
    for (uint64_t i = 1; i <= k; ++i) result = result * (n - k + i) / i;
    return result;
}

void selectOnlyDevice0(PerformanceSettings& performance) {
    std::fill_n(performance.deviceEnabled, deviceCountOf(performance), uint8_t(0));
    performance.deviceEnabled[0] = 1;
    performance.enabledDeviceCount = 1;
}

// One step of the base-two counter over the device flags; false when it
// wrapped to the empty subset.
bool countUp(PerformanceSettings& performance) {
    const int devices = deviceCountOf(performance);
    int d = 0;
    while (d < devices && performance.deviceEnabled[d] != 0) performance.deviceEnabled[d++] = 0;
    if (d < devices) performance.deviceEnabled[d] = 1;
    performance.enabledDeviceCount =
        uint8_t(std::count_if(performance.deviceEnabled, performance.deviceEnabled + devices,
                              [](uint8_t flag) { return flag != 0; }));
    return performance.enabledDeviceCount != 0;
}

// The next subset of at most coreLimit devices; false when the counter wrapped.
bool nextSubset(PerformanceSettings& performance, uint64_t coreLimit) {
    while (countUp(performance)) {
        if (performance.enabledDeviceCount <= coreLimit) return true;
    }
    return false;
}

}  // namespace

uint64_t combinationCount(uint64_t coreLimit, int deviceCount) {
    const uint64_t devices = uint64_t(std::clamp(deviceCount, 0, PerformanceSettings::kMaxDevices));
    uint64_t count = coreLimit;
    for (uint64_t i = 1; i <= std::min(devices, coreLimit); ++i) {
        count += (coreLimit + 2 - i) * binomial(devices, i);
    }
    return count;
}

ProcessingResources firstCombination(const PerformanceSettings& base) {
    ProcessingResources combination;
    combination.kind = ckCpuOnly;
    combination.cpuThreads = 1;
    combination.performance = base;
    std::fill_n(combination.performance.deviceEnabled, deviceCountOf(base), uint8_t(0));
    combination.performance.enabledDeviceCount = 0;
    combination.performance.gpuOnly = 0;
    return combination;
}

void advanceCombination(ProcessingResources& combination, uint64_t coreLimit) {
    PerformanceSettings& performance = combination.performance;
    switch (combination.kind) {
        case ckCpuOnly:
            if (combination.cpuThreads < coreLimit) {
                ++combination.cpuThreads;
            } else if (deviceCountOf(performance) > 0) {
                combination.kind = ckGpuOnly;
                performance.gpuOnly = 1;
                selectOnlyDevice0(performance);
            }
            return;
        case ckGpuOnly:
            if (!nextSubset(performance, coreLimit)) {
                combination.kind = ckCpuAndGpu;
                performance.gpuOnly = 0;
                selectOnlyDevice0(performance);
                combination.cpuThreads = 1;
            }
            return;
        case ckCpuAndGpu:
            if (combination.cpuThreads < coreLimit) {
                ++combination.cpuThreads;
                return;
            }
            {
                const PerformanceSettings before = performance;
                if (nextSubset(performance, coreLimit)) {
                    combination.cpuThreads = performance.enabledDeviceCount;
                } else {
                    performance = before;  // the last combination stays
                }
            }
            return;
    }
}

}  // namespace lumora
