#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora {

// Per model channel filter parameters, derived by the engine from the constant
// base block and the user's FilterSettings. The base block shares this exact
// layout (88 bytes) so derivation starts with a plain copy of it.
struct ChannelFilterParameters {
    float noiseThresholds[4];    // per band (high .. very low): multiple of the noise level
    float reductionAmounts[4];   // per band amount of noise reduction
    float temporalWeight;        // expected remaining noise after the temporal pass, 0 = none
    float sharpeningScales[4];   // carried along; the spatial filter does not read them
    float sharpeningAmounts[4];  // 0 when the channel's sharpening is off
    uint8_t aggressiveSharpening;
    uint8_t smoothEdges;
    uint8_t secondaryNoiseTest;
    uint8_t highResolution;
    int64_t bandCount;     // filtered bands, 3 or 4
    int64_t directionSet;  // direction set of the band attenuation: 0, 1 or 2
};

static_assert(sizeof(ChannelFilterParameters) == 88, "same layout as the base block");
static_assert(offsetof(ChannelFilterParameters, reductionAmounts) == 16, "fixed layout");
static_assert(offsetof(ChannelFilterParameters, temporalWeight) == 32, "fixed layout");
static_assert(offsetof(ChannelFilterParameters, sharpeningScales) == 36, "fixed layout");
static_assert(offsetof(ChannelFilterParameters, sharpeningAmounts) == 52, "fixed layout");
static_assert(offsetof(ChannelFilterParameters, aggressiveSharpening) == 68, "fixed layout");
static_assert(offsetof(ChannelFilterParameters, bandCount) == 72, "fixed layout");
static_assert(offsetof(ChannelFilterParameters, directionSet) == 80, "fixed layout");

// The constant block every engine owner lends to its engine; the temporal
// comparison and the band measurement read its first four values as base gains.
using BaseFilterParameters = ChannelFilterParameters;

extern const BaseFilterParameters baseFilterParameters;

}  // namespace lumora
