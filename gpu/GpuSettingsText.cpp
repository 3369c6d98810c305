#include "gpu/GpuSettingsText.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>

#include "gpu/PerformanceSettings.h"

namespace lumora {

namespace {

constexpr int kMinPercent = 5;
constexpr int kMaxPercent = 100;

std::mutex detectedNamesMutex;
std::vector<std::string>& detectedNames() {
    static std::vector<std::string> names;
    return names;
}

int deviceLimit(const PerformanceSettings& settings) {
    return std::min<int>(settings.deviceCount, PerformanceSettings::kMaxDevices);
}

std::string displayNameOf(const std::vector<std::string>& displayNames, int device) {
    return device < int(displayNames.size()) ? displayNames[device] : std::string();
}

// Leading white space, an optional sign, then digits up to the first other
// character; no digits give 0 and values beyond 32 bits are clamped.
int32_t parseClampedInt(const std::string& text, size_t begin, size_t end) {
    size_t i = begin;
    while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < end && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t(INT32_MAX) + 1);
    }
    if (negative) value = -value;
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The entries of the text: split at every ';' that no backslash escapes, so
// that a name is always compared whole.
std::vector<std::string> splitEntries(const std::string& text) {
    std::vector<std::string> entries(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ';') {
            entries.emplace_back();
            continue;
        }
        entries.back() += text[i];
        if (text[i] == '\\' && i + 1 < text.size()) entries.back() += text[++i];
    }
    return entries;
}

}  // namespace

std::vector<std::string> makeDeviceDisplayNames(const std::vector<std::string>& deviceNames) {
    std::vector<std::string> displayNames;
    displayNames.reserve(deviceNames.size());
    for (size_t d = 0; d < deviceNames.size(); ++d) {
        const std::string& name = deviceNames[d];
        const auto sameName = [&name](const std::string& other) { return other == name; };
        const auto total = std::count_if(deviceNames.begin(), deviceNames.end(), sameName);
        if (total < 2) {
            displayNames.push_back(name);
            continue;
        }
        const auto rank = std::count_if(deviceNames.begin(), deviceNames.begin() + d, sameName) + 1;
        displayNames.push_back(name + " #" + std::to_string(rank));
    }
    return displayNames;
}

std::string escapeDeviceName(const std::string& displayName) {
    std::string escaped;
    escaped.reserve(displayName.size());
    for (char c : displayName) {
        if (c == ';' || c == '=' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

void setDetectedDeviceNames(std::vector<std::string> deviceNames) {
    std::lock_guard<std::mutex> lock(detectedNamesMutex);
    detectedNames() = std::move(deviceNames);
}

std::vector<std::string> detectedDeviceDisplayNames() {
    std::lock_guard<std::mutex> lock(detectedNamesMutex);
    return makeDeviceDisplayNames(detectedNames());
}

void settingsToString(std::string* text, const PerformanceSettings& settings,
                      const std::vector<std::string>& displayNames) {
    text->clear();
    for (int d = 0; d < deviceLimit(settings); ++d) {
        if (d > 0) *text += ';';
        *text += escapeDeviceName(displayNameOf(displayNames, d));
        *text += '=';
        *text += settings.deviceEnabled[d] ? '1' : '0';
        *text += ',';
        *text += std::to_string(settings.memoryPercent[d]);
    }
}

void settingsToString(std::string* text, const PerformanceSettings& settings) {
    settingsToString(text, settings, detectedDeviceDisplayNames());
}

void settingsFromString(const std::string& text, PerformanceSettings* settings,
                        const int32_t* defaultPercents,
                        const std::vector<std::string>& displayNames) {
    const std::vector<std::string> entries = splitEntries(text);
    int enabledCount = 0;
    for (int d = 0; d < deviceLimit(*settings); ++d) {
        bool enabled = false;
        int32_t percent = defaultPercents[d];
        const std::string key = escapeDeviceName(displayNameOf(displayNames, d)) + "=";
        const auto matches = [&key](const std::string& entry) {
            return entry.compare(0, key.size(), key) == 0;
        };
        const auto entry = std::find_if(entries.begin(), entries.end(), matches);
        // An entry needs its flag and the ',' before the percent; anything
        // shorter is malformed and leaves the device disabled.
        if (entry != entries.end() && key.size() + 1 < entry->size() &&
            (*entry)[key.size() + 1] == ',') {
            enabled = (*entry)[key.size()] == '1';
            const int32_t value = parseClampedInt(*entry, key.size() + 2, entry->size());
            if (value >= kMinPercent && value <= kMaxPercent) percent = value;
        }
        settings->deviceEnabled[d] = enabled ? 1 : 0;
        settings->memoryPercent[d] = uint64_t(percent);
        enabledCount += enabled ? 1 : 0;
    }
    settings->enabledDeviceCount = uint8_t(enabledCount);
}

void settingsFromString(const std::string& text, PerformanceSettings* settings,
                        const int32_t* defaultPercents) {
    settingsFromString(text, settings, defaultPercents, detectedDeviceDisplayNames());
}

}  // namespace lumora
