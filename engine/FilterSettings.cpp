#include "engine/FilterSettings.h"

#include <cstring>

namespace lumora {

namespace {

constexpr FilterSettings makeDefaultRow(float colourReduction) {
    FilterSettings s;
    for (float& v : s.noiseLevels) v = 1.0f;
    for (float& v : s.reductionAmounts) v = 1.0f;
    for (float& v : s.channelNoiseLevels) v = 1.0f;
    // The first channel is R or luma; the other two are G and B or the
    // colour differences, which the luma models reduce fully.
    s.channelReductionAmounts[0] = 0.6f;
    s.channelReductionAmounts[1] = colourReduction;
    s.channelReductionAmounts[2] = colourReduction;
    s.sharpeningScale = 1.0f;
    s.sharpeningAmounts[0] = 1.0f;
    s.highResolution = 1;
    s.secondaryNoiseTest = 1;
    return s;
}

}  // namespace

bool operator==(const FilterSettings& a, const FilterSettings& b) {
    return std::memcmp(&a, &b, sizeof(FilterSettings)) == 0;
}

// Constant-initialised, so that other static initialisers may read it.
const FilterSettings defaultFilterSettings[3] = {makeDefaultRow(0.6f), makeDefaultRow(1.0f),
                                                 makeDefaultRow(1.0f)};

}  // namespace lumora
