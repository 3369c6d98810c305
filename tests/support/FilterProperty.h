#pragma once

#include <string>

#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"

namespace lumora {
namespace testing_support {

// What the filter promises for every profile and settings record a reader
// accepts: filtering a frame spatially, temporally and adaptively gives
// finite samples, and no plane's mean moves further than this from the
// input's, on the 0..255 scale. Measured on the clip below with profiles
// the system builds (building and fine-tuning from noise, flat black and
// white, checkerboards, bars, completed): under 3 with their default
// settings, up to about 13 with the window's strongest (sharpening 2.5,
// thresholds 2.5 x 2.5). A frame turned black moves it by about 100, the
// blotches of a level far beyond measurement by 15 to 160.
constexpr double kPlaneMeanTolerance = 16.0;

// The largest plane-mean shift filterPropertyFault saw.
struct FilterPropertyFigures {
    double largestMeanShift = 0.0;
};

// Filters the fixed clip (three 128 x 96 frames of flat patches at four
// brightnesses and a bright square under Gaussian noise of sigma 4, as 8-bit
// and as float samples) with the profile and settings, spatially, with
// temporal radius 1, and adaptively with radius 0 and 1, one thread. Answers
// what breaks the promise (a non-finite sample, a plane mean moved too far,
// a built profile left unfiltered), or an empty text.
std::string filterPropertyFault(const NoiseProfile& profile, const FilterSettings& settings,
                                FilterPropertyFigures* figures = nullptr);

// A built profile measured on the clip's noise (Rec. 601 luma model), the
// level tables at 1: the start the fuzz targets and tests damage.
const NoiseProfile& clipNoiseProfile();

}  // namespace testing_support
}  // namespace lumora
