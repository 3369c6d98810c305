#include "plugin/TemporalThreshold.h"

#include <cmath>

namespace lumora {

namespace {

// Finer than any slider step and coarser than the nudge.
constexpr double kThresholdResolution = 10000.0;

}  // namespace

float temporalThresholdFactor(double threshold) {
    const double rounded = std::round(threshold * kThresholdResolution) / kThresholdResolution;
    return float(std::trunc(rounded)) * 0.01f + 1.0f;
}

double nudgedTemporalThreshold(double threshold) {
    const double raised = threshold + kTemporalThresholdNudge;
    if (raised >= kTemporalThresholdMinimum && raised <= kTemporalThresholdMaximum) return raised;
    return threshold - kTemporalThresholdNudge;
}

}  // namespace lumora
