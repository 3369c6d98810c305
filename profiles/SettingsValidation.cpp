#include "profiles/SettingsValidation.h"

#include <cmath>
#include <initializer_list>
#include <limits>

#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "engine/ValueRefusal.h"
#include "profiles/FileVersionTag.h"
#include "profiles/ProfileFile.h"

namespace lumora {

namespace {

constexpr float kLevelMaximum = 2.5f;   // noise levels and sharpening amounts
constexpr float kAmountMaximum = 1.0f;  // reduction amounts
constexpr float kLargest = std::numeric_limits<float>::max();

// The first of `count` values outside minimum..maximum (NaN never lies
// within), as "what name[i] is v, not within minimum..maximum".
std::string rangeFault(const char* what, const char* name, const float* values, int64_t count,
                       float minimum, float maximum) {
    for (int64_t i = 0; i < count; ++i) {
        const float v = values[i];
        if (v >= minimum && v <= maximum) continue;
        const std::string field = count > 1 ? indexedField(name, i) : std::string(name);
        return refusedValue(std::string(what) + " " + field, v, notWithin(minimum, maximum));
    }
    return {};
}

std::string flagFault(const char* what, const std::string& name, const uint8_t* flags,
                      int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        if (flags[i] <= 1) continue;
        return refusedFlag(std::string(what) + " " + (count > 1 ? indexedField(name, i) : name),
                           flags[i]);
    }
    return {};
}

constexpr const char* kSetting = "filter setting";

std::string firstFault(std::initializer_list<std::string> faults) {
    for (const std::string& fault : faults) {
        if (!fault.empty()) return fault;
    }
    return {};
}

std::string readFault(int result) {
    switch (result) {
        case kFileReadError:
            return "the noise profile is damaged: its data ends early or breaks a limit";
        case kFileWrongMagic:
            return "the profile area holds no noise profile";
        case kFileOlderVersion:
            return "the noise profile was written by a version that cannot be read";
        case kFileNewerVersion:
            return "the noise profile was written by a newer version";
        case kFileCannotRebuild:
            return "the noise profile comes from an older version and must be built again";
        default:
            return "the noise profile cannot be read (result " + std::to_string(result) + ")";
    }
}

bool allZero(const uint8_t* bytes, int64_t size) {
    for (int64_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace

std::string filterSettingsFault(const FilterSettings& s) {
    const uint8_t options[6] = {s.smoothEdges, s.veryLowFrequency,     s.highResolution,
                                s.lowQuality,  s.aggressiveSharpening, s.secondaryNoiseTest};
    const char* optionNames[6] = {"smoothEdges", "veryLowFrequency",     "highResolution",
                                  "lowQuality",  "aggressiveSharpening", "secondaryNoiseTest"};
    std::string fault = firstFault({
        rangeFault(kSetting, "noiseLevels", s.noiseLevels, 4, 0.0f, kLevelMaximum),
        rangeFault(kSetting, "reductionAmounts", s.reductionAmounts, 4, 0.0f, kAmountMaximum),
        rangeFault(kSetting, "channelNoiseLevels", s.channelNoiseLevels, 3, 0.0f, kLevelMaximum),
        rangeFault(kSetting, "channelReductionAmounts", s.channelReductionAmounts, 3, 0.0f,
                   kAmountMaximum),
        rangeFault(kSetting, "sharpeningScale", &s.sharpeningScale, 1, -kLargest, kLargest),
        rangeFault(kSetting, "sharpeningAmounts", s.sharpeningAmounts, 4, 0.0f, kLevelMaximum),
        flagFault(kSetting, "channelSharpening", s.channelSharpening, 3),
    });
    for (int i = 0; i < 6 && fault.empty(); ++i) {
        fault = flagFault(kSetting, optionNames[i], &options[i], 1);
    }
    return fault;
}

std::string loadStoredProfile(const uint8_t* area, int64_t size, NoiseProfile& profile) {
    profile = NoiseProfile();
    if (allZero(area, size)) return {};
    NoiseProfile loaded;
    bool needsRebuild = false;
    std::string unusable;
    const int result = loadNoiseProfileBuffer(loaded, area, size, &needsRebuild, &unusable);
    std::string fault = !unusable.empty()   ? unusable
                        : result != kFileOk ? readFault(result)
                        : needsRebuild      ? readFault(kFileCannotRebuild)
                                            : std::string();
    if (fault.empty()) profile = loaded;
    return fault;
}

}  // namespace lumora
