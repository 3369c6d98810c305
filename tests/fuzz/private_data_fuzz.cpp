// The checks a host's "PrivateData" block passes before the effect filters
// with it: filter settings (the first 88 bytes) and a stored profile area
// (the rest). Any bytes give a verdict; a profile that passes is usable.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "profiles/SettingsValidation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumora;
    FilterSettings settings;
    std::memcpy(&settings, data, size < sizeof settings ? size : sizeof settings);
    filterSettingsFault(settings);
    const size_t offset = size < sizeof settings ? size : sizeof settings;
    NoiseProfile profile;
    const std::string fault = loadStoredProfile(data + offset, int64_t(size - offset), profile);
    if (fault.empty() && !noiseProfileFault(profile).empty()) std::abort();
    return 0;
}
