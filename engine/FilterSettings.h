#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora {

// The user's noise-filter and sharpening settings. A plain record stored byte
// for byte in the host's instance data and in preset files, so its layout is
// fixed; the engine hashes all 88 bytes, so the reserved bytes stay 0.
struct FilterSettings {
    float noiseLevels[4] = {};         // per band (high .. very low), 0..2.5
    float reductionAmounts[4] = {};    // per band, 0..1
    float channelNoiseLevels[3] = {};  // per colour-model channel, 0..2.5
    float channelReductionAmounts[3] = {};
    float sharpeningScale = 0.0f;     // factor on the second group of band coefficients
    float sharpeningAmounts[4] = {};  // per band, 0..2.5
    uint8_t channelSharpening[3] = {};
    uint8_t smoothEdges = 0;
    uint8_t veryLowFrequency = 0;  // 1: four frequency bands, 0: three
    uint8_t highResolution = 0;
    uint8_t lowQuality = 0;            // inverse of "High quality"
    uint8_t aggressiveSharpening = 0;  // inverse of "Conservative"
    uint8_t secondaryNoiseTest = 0;
    uint8_t reserved[3] = {};
};

static_assert(sizeof(FilterSettings) == 88, "stored byte for byte");
static_assert(offsetof(FilterSettings, reductionAmounts) == 16, "stored byte for byte");
static_assert(offsetof(FilterSettings, channelNoiseLevels) == 32, "stored byte for byte");
static_assert(offsetof(FilterSettings, channelReductionAmounts) == 44, "stored byte for byte");
static_assert(offsetof(FilterSettings, sharpeningScale) == 56, "stored byte for byte");
static_assert(offsetof(FilterSettings, sharpeningAmounts) == 60, "stored byte for byte");
static_assert(offsetof(FilterSettings, channelSharpening) == 76, "stored byte for byte");
static_assert(offsetof(FilterSettings, smoothEdges) == 79, "stored byte for byte");
static_assert(offsetof(FilterSettings, veryLowFrequency) == 80, "stored byte for byte");
static_assert(offsetof(FilterSettings, highResolution) == 81, "stored byte for byte");
static_assert(offsetof(FilterSettings, lowQuality) == 82, "stored byte for byte");
static_assert(offsetof(FilterSettings, aggressiveSharpening) == 83, "stored byte for byte");
static_assert(offsetof(FilterSettings, secondaryNoiseTest) == 84, "stored byte for byte");
static_assert(offsetof(FilterSettings, reserved) == 85, "stored byte for byte");

// Records are equal when all 88 bytes are.
bool operator==(const FilterSettings& a, const FilterSettings& b);
inline bool operator!=(const FilterSettings& a, const FilterSettings& b) {
    return !(a == b);
}

// Default rows indexed by colour model (0 RGB, 1 and 2 the luma models, which
// share their values): they differ only in the channel reduction amounts.
extern const FilterSettings defaultFilterSettings[3];

}  // namespace lumora
