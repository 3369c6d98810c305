#include "plugin/TemporalThreshold.h"

#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

// Finer than any slider step and coarser than the nudge.
constexpr double kThresholdResolution = 10000.0;

}  // namespace

double clampedTemporalThreshold(double threshold) {
    if (std::isnan(threshold)) return kTemporalThresholdDefault;
    return std::clamp(threshold, kTemporalThresholdMinimum, kTemporalThresholdMaximum);
}

float temporalThresholdFactor(double threshold) {
    threshold = clampedTemporalThreshold(threshold);
    const double rounded = std::round(threshold * kThresholdResolution) / kThresholdResolution;
    return float(std::trunc(rounded)) * 0.01f + 1.0f;
}

double nudgedTemporalThreshold(double threshold) {
    threshold = clampedTemporalThreshold(threshold);
    const double raised = threshold + kTemporalThresholdNudge;
    if (raised >= kTemporalThresholdMinimum && raised <= kTemporalThresholdMaximum) return raised;
    return threshold - kTemporalThresholdNudge;
}

}  // namespace lumora
