#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/FilterSettings.h"

namespace lumora {

class NoiseProfile;

constexpr size_t kPrivateDataBytes = 10096;

// "PrivateData" as the configuration component's Apply writes it into the
// block read from the host: the profile (without its noise sample) at 92
// when it fits into 10,000 bytes, the filter settings at 4, and -1 in the
// last word; the first word stays. False when the profile did not fit (its
// area then keeps the previous bytes).
bool applyToPrivateData(std::vector<uint8_t>& block, const NoiseProfile& profile,
                        const FilterSettings& settings);

// The filter settings held at offset 4.
FilterSettings privateDataSettings(const std::vector<uint8_t>& block);

// Why the effect cannot filter with the block (damaged settings or profile
// area), as it checks when it reads it; empty when it can.
std::string privateDataFault(const std::vector<uint8_t>& block);
// True when the profile area holds a profile built from an area; without
// one the effect passes frames through by design.
bool privateDataHasBuiltProfile(const std::vector<uint8_t>& block);

// A regular file of exactly 10096 bytes; false with a message naming the
// file and why otherwise.
bool readBlockFile(const std::string& path, std::vector<uint8_t>& block, std::string& error);
// Whole or not at all (FileWriter); false with errno saying why.
bool writeBlockFile(const std::string& path, const std::vector<uint8_t>& block);

}  // namespace lumora
