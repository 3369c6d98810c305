// Every profile, host block and preset a reader accepts filters sanely: a
// small fixed clip filtered spatially, temporally and adaptively keeps
// finite samples and every plane's mean within the tolerance of the input's
// (support/FilterProperty.h). The first byte chooses the reader, the rest is
// the stored data: a profile file, a block's settings record (88 bytes)
// followed by its profile area, or a preset file filtered with a profile
// built from the clip's noise. Besides libFuzzer's byte mutations, which the
// readers mostly refuse, the custom mutator changes the values the rule
// judges, read and written back through the formats, so that most inputs
// reach the filter.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "engine/ProfileUsability.h"
#include "host/PrivateDataBlock.h"
#include "plugin/EffectParameters.h"
#include "profiles/MemFile.h"
#include "profiles/PresetFile.h"
#include "profiles/ProfileFile.h"
#include "profiles/SettingsValidation.h"
#include "profiles/StandardAllocator.h"
#include "support/FilterProperty.h"

namespace {

using namespace lumora;

constexpr size_t kSettingsOffset = kPrivateDataSettingsOffset;
constexpr size_t kProfileOffset = kPrivateDataProfileOffset;
constexpr size_t kProfileBytes = kPrivateDataProfileSize;

// Inputs tried and accepted per reader, printed when the process ends, and
// appended to the file FILTER_PROPERTY_COUNTS names (a run with -fork
// removes each job's output).
struct Counts {
    long tried = 0;
    long accepted[3] = {};
    void print(std::FILE* to) const {
        std::fprintf(to,
                     "filter property: %ld inputs tried, %ld accepted (%ld profiles, %ld blocks, "
                     "%ld presets), 0 failing\n",
                     tried, accepted[0] + accepted[1] + accepted[2], accepted[0], accepted[1],
                     accepted[2]);
    }
    ~Counts() {
        print(stderr);
        if (const char* path = std::getenv("FILTER_PROPERTY_COUNTS")) {
            if (std::FILE* file = std::fopen(path, "a")) {
                print(file);
                std::fclose(file);
            }
        }
    }
} counts;

void requireProperty(const NoiseProfile& profile, const FilterSettings& settings,
                     const char* reader) {
    const std::string fault = testing_support::filterPropertyFault(profile, settings);
    if (fault.empty()) return;
    std::fprintf(stderr, "%s accepted what does not filter sanely: %s\n", reader, fault.c_str());
    std::abort();
}

void fuzzProfileFile(const uint8_t* data, size_t size) {
    MemFile file(int64_t(size), &standardAllocator);
    file.write(data, int64_t(size));
    file.setPosition(0, false);
    NoiseProfile profile;
    if (readNoiseProfile(&file, profile, nullptr, nullptr) != kFileOk) return;
    ++counts.accepted[0];
    requireProperty(profile, defaultFilterSettings[profile.analysis.colourModel], "profile");
}

// The settings record, then the profile area, laid into a block as Apply does.
void fuzzHostBlock(const uint8_t* data, size_t size) {
    std::vector<uint8_t> block(kPrivateDataBytes, 0);
    const size_t settingsBytes = std::min(size, sizeof(FilterSettings));
    std::memcpy(block.data() + kSettingsOffset, data, settingsBytes);
    std::memcpy(block.data() + kProfileOffset, data + settingsBytes,
                std::min(size - settingsBytes, kProfileBytes));
    if (!privateDataFault(block).empty()) return;
    NoiseProfile profile;
    // The effect's own load of the area: privateDataFault has accepted it.
    if (!loadStoredProfile(block.data() + kProfileOffset, int64_t(kProfileBytes), profile).empty())
        std::abort();
    ++counts.accepted[1];
    requireProperty(profile, privateDataSettings(block), "host block");
}

void fuzzPreset(const uint8_t* data, size_t size) {
    MemFile file(int64_t(size), &standardAllocator);
    file.write(data, int64_t(size));
    file.setPosition(0, false);
    FilterSettings settings;
    if (readFilterPreset(&settings, &file) != kFileOk) return;
    ++counts.accepted[2];
    requireProperty(testing_support::clipNoiseProfile(), settings, "preset");
}

// ---- The custom mutator ----

// A value near the ends of the rule's ranges or anywhere on a log scale.
float mutatedValue(float old, std::mt19937& random) {
    static const float kEnds[] = {0.0f,   -1.0f,   1e-30f, 1e-25f, 1e-16f, 1e-6f, 1.0f,
                                  4.001f, 1024.0f, 510.0f, 1e12f,  1e17f,  1e30f, 3e38f};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    switch (random() % 5) {
        case 0:
            return kEnds[random() % (sizeof kEnds / sizeof kEnds[0])];
        case 1:
            return old * std::pow(10.0f, 6.0f * unit(random) - 3.0f);
        case 2:
            return std::pow(10.0f, 64.0f * unit(random) - 32.0f);
        case 3:
            return std::pow(10.0f, 30.0f * unit(random) - 17.0f);  // the statistics' range
        default:
            return old * (0.5f + unit(random));
    }
}

void mutateProfile(NoiseProfile& profile, std::mt19937& random) {
    for (int n = 1 + int(random() % 4); n > 0; --n) {
        switch (random() % 3) {
            case 0: {
                float& v = profile.analysis.planeStats[random() % 6][random() % 160];
                v = mutatedValue(v, random);
                break;
            }
            case 1: {
                NoiseLevelEntry& e = profile.levelTables.tables[random() % 3][random() % 9];
                const int field = int(random() % 5);
                float& v = field == 4 ? e.level : e.bandFactors[field];
                v = mutatedValue(v, random);
                break;
            }
            default: {
                float& v = profile.analysis.blockStats[random() % 3][random() % 35];
                v = mutatedValue(v, random);
                break;
            }
        }
    }
}

void mutateSettings(FilterSettings& s, std::mt19937& random) {
    float* floats = &s.noiseLevels[0];  // the 19 numbers lie first
    std::uniform_real_distribution<float> range(-0.25f, 2.75f);
    for (int n = 1 + int(random() % 3); n > 0; --n) {
        if (random() % 4 == 0) {
            uint8_t* flags = &s.channelSharpening[0];  // three switches and six options
            flags[random() % 9] = uint8_t(random() % 3);
        } else {
            floats[random() % 19] = random() % 3 == 0 ? float(random() % 2) * 2.5f : range(random);
        }
    }
}

size_t store(const MemFile& file, const void* prefix, size_t prefixBytes, uint8_t selector,
             uint8_t* data, size_t maxSize) {
    const size_t size = 1 + prefixBytes + size_t(file.size());
    if (size > maxSize) return 0;
    data[0] = selector;
    if (prefixBytes > 0) std::memcpy(data + 1, prefix, prefixBytes);
    std::memcpy(data + 1 + prefixBytes, file.data(), size_t(file.size()));
    return size;
}

bool readProfile(const uint8_t* data, size_t size, NoiseProfile& profile) {
    MemFile file(int64_t(size), &standardAllocator);
    file.write(data, int64_t(size));
    file.setPosition(0, false);
    return readNoiseProfile(&file, profile, nullptr, nullptr) == kFileOk;
}

// The input's values changed where it reads; 0 when it does not.
size_t mutateValues(uint8_t* data, size_t size, size_t maxSize, std::mt19937& random) {
    const uint8_t selector = data[0] % 3;
    if (selector == 2) {
        MemFile file(int64_t(size - 1), &standardAllocator);
        file.write(data + 1, int64_t(size - 1));
        file.setPosition(0, false);
        FilterSettings settings;
        if (readFilterPreset(&settings, &file) != kFileOk) return 0;
        const FilterSettings original = settings;
        for (int attempt = 0; attempt < 8; ++attempt) {
            settings = original;
            mutateSettings(settings, random);
            if (filterSettingsFault(settings).empty()) break;
        }
        MemFile out(&standardAllocator);
        writeFilterPreset(&settings, &out);
        return store(out, nullptr, 0, data[0], data, maxSize);
    }
    const size_t prefix = selector == 1 ? sizeof(FilterSettings) : 0;
    if (size < 1 + prefix) return 0;
    FilterSettings settings;
    std::memcpy(&settings, data + 1, prefix);
    NoiseProfile profile;
    if (!readProfile(data + 1 + prefix, size - 1 - prefix, profile)) return 0;
    // A few tries for values the rule accepts: those are the ones filtered.
    const NoiseProfile original = profile;
    const FilterSettings originalSettings = settings;
    for (int attempt = 0; attempt < 8; ++attempt) {
        profile = original;
        settings = originalSettings;
        if (selector == 1 && random() % 2 == 0) {
            mutateSettings(settings, random);
        } else {
            mutateProfile(profile, random);
        }
        if (noiseProfileFault(profile).empty() &&
            (selector == 0 || filterSettingsFault(settings).empty())) {
            break;
        }
    }
    MemFile out(&standardAllocator);
    writeNoiseProfileWithKey(profile, &out, false, 0);
    return store(out, &settings, prefix, data[0], data, maxSize);
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    std::mt19937 random(seed);
    if (size > 1 && random() % 16 != 0) {
        if (const size_t mutated = mutateValues(data, size, maxSize, random); mutated > 0) {
            return mutated;
        }
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ++counts.tried;
    switch (data[0] % 3) {
        case 0:
            fuzzProfileFile(data + 1, size - 1);
            break;
        case 1:
            fuzzHostBlock(data + 1, size - 1);
            break;
        default:
            fuzzPreset(data + 1, size - 1);
            break;
    }
    return 0;
}
