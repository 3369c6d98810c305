/*
 * Converts filter settings between stored numbers and whole percentages, and decides whether
 * settings fit a reduced standard mode. That mode leaves free the first entries of the sharpening
 * and channel reduction arrays and one reduction amount shared by the other two channels; the
 * remaining compared fields must equal the defaults of the colour model. simplifiedToStandard
 * brings settings into this shape and fitsStandardMode tests for it.
 */
#include "ui/editor/FilterSettingsMapping.h"

#include <QtGlobal>

namespace lumora {

// Level 1 is 0 percent: 1.25 gives 25 and 0.5 gives -50.
int levelToPercent(float level) {
    return qRound((level - 1.0f) * 100.0f);
}

float percentToLevel(int percent) {
    return static_cast<float>(percent / 100.0 + 1.0);
}

int amountToPercent(float amount) {
    return qRound(amount * 100.0f);
}

float percentToAmount(int percent) {
    return static_cast<float>(percent / 100.0);
}

int standardSharpeningPercent(const FilterSettings& s) {
    return qRound(static_cast<float>(s.channelSharpening[0]) * s.sharpeningAmounts[0] * 100.0f);
}

// A colour model outside 0 to 2 gets the entry of model 1, so the index stays in bounds.
const FilterSettings& defaultsOfColourModel(int colourModel) {
    return defaultFilterSettings[colourModel >= 0 && colourModel <= 2 ? colourModel : 1];
}

bool fitsStandardMode(const FilterSettings& s, int colourModel) {
    if (colourModel == 0) return false;
    const FilterSettings& d = defaultsOfColourModel(colourModel);
    // Exact float comparisons on purpose: a NaN never fits.
    for (int band = 0; band < 3; ++band) {
        if (!(s.noiseLevels[band] == d.noiseLevels[band])) return false;
        if (!(s.reductionAmounts[band] == d.reductionAmounts[band])) return false;
        if (!(s.channelNoiseLevels[band] == d.channelNoiseLevels[band])) return false;
    }
    if (!(s.sharpeningAmounts[1] == d.sharpeningAmounts[1])) return false;
    if (!(s.sharpeningAmounts[2] == d.sharpeningAmounts[2])) return false;
    // Compared with each other, not with the defaults, so any shared value fits.
    if (!(s.channelReductionAmounts[1] == s.channelReductionAmounts[2])) return false;
    return s.channelSharpening[1] == d.channelSharpening[1] &&
           s.channelSharpening[2] == d.channelSharpening[2] && s.smoothEdges == d.smoothEdges &&
           s.veryLowFrequency == d.veryLowFrequency && s.highResolution == d.highResolution &&
           s.lowQuality == d.lowQuality && s.aggressiveSharpening == d.aggressiveSharpening;
}

FilterSettings simplifiedToStandard(const FilterSettings& s, int colourModel) {
    const FilterSettings& d = defaultsOfColourModel(colourModel);
    // Starting from a copy keeps the caller's values in the fields not overwritten below.
    FilterSettings r = s;
    for (int band = 0; band < 3; ++band) {
        r.noiseLevels[band] = d.noiseLevels[band];
        r.reductionAmounts[band] = d.reductionAmounts[band];
        r.channelNoiseLevels[band] = d.channelNoiseLevels[band];
    }
    r.channelSharpening[1] = d.channelSharpening[1];
    r.channelSharpening[2] = d.channelSharpening[2];
    r.sharpeningAmounts[1] = d.sharpeningAmounts[1];
    r.sharpeningAmounts[2] = d.sharpeningAmounts[2];
    r.smoothEdges = d.smoothEdges;
    r.veryLowFrequency = d.veryLowFrequency;
    r.lowQuality = d.lowQuality;
    r.highResolution = d.highResolution;
    r.aggressiveSharpening = d.aggressiveSharpening;
    // Amounts of 0.25 and 0.75 both become 0.5, which meets the equality that fitsStandardMode
    // asks for.
    const float mean = (s.channelReductionAmounts[1] + s.channelReductionAmounts[2]) * 0.5f;
    r.channelReductionAmounts[1] = mean;
    r.channelReductionAmounts[2] = mean;
    return r;
}

}  // namespace lumora
