#pragma once

#include "engine/FilterSettings.h"

namespace lumora {

// How the filter-settings panels show the fields of a FilterSettings record
// on their percent sliders, and which records the Standard panel can show.
// Products are taken in 32-bit float and rounded half up; the way back
// divides in double and stores a 32-bit float.

// Level factors: 1.0 is the profile's own level, shown as 0 %.
int levelToPercent(float level);
float percentToLevel(int percent);
// Amounts 0..1 (sharpening up to 2.5), shown as 0..100 % (250 %).
int amountToPercent(float amount);
float percentToAmount(int percent);

// The Standard panel's single sharpening amount: the high-frequency
// sharpening while channel-1 sharpening is on, else 0.
int standardSharpeningPercent(const FilterSettings& s);

// A colour model outside the table counts as the default luma model.
const FilterSettings& defaultsOfColourModel(int colourModel);

// True when the three Standard controls can represent s exactly: not the
// RGB model (0), every field Standard mode hides equal to the model's
// defaults, and the two colour-difference amounts equal.
bool fitsStandardMode(const FilterSettings& s, int colourModel);

// s with every field Standard mode hides taken from the model's defaults
// and both colour-difference amounts set to their mean.
FilterSettings simplifiedToStandard(const FilterSettings& s, int colourModel);

}  // namespace lumora
