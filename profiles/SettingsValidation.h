#pragma once

#include <cstdint>
#include <string>

#include "engine/ProfileUsability.h"

namespace lumora {

struct FilterSettings;
class NoiseProfile;

// Checks of filter settings and noise profiles that come from stored bytes
// (a host's parameter block): a damaged record must not reach the engine,
// where a NaN or infinite value spreads through every frame it filters.
// noiseProfileFault (engine/ProfileUsability.h) judges the profile. Each
// check answers why the record cannot be filtered with, naming the
// first field that fails, or an empty text when it can.

// Every number finite and within its range, every option 0 or 1.
std::string filterSettingsFault(const FilterSettings& settings);

// Loads a profile kept, without its noise sample, at the start of an area of
// `size` bytes. An all-zero area holds no profile: `profile` becomes a new
// one and the answer is empty. An area that cannot be read, or whose
// profile fails noiseProfileFault, leaves `profile` new and answers why.
std::string loadStoredProfile(const uint8_t* area, int64_t size, NoiseProfile& profile);

}  // namespace lumora
