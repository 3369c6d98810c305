#pragma once

namespace lumora {

// The "Temporal Threshold" parameter: its range, the engine's threshold
// factor made from it, and the nudge with which the configuration
// component's Apply makes the host notice a change.

constexpr double kTemporalThresholdMinimum = -100.0;
constexpr double kTemporalThresholdMaximum = 150.0;
constexpr double kTemporalThresholdDefault = 0.0;
constexpr double kTemporalThresholdNudge = 0.00001;

// The stored value within the parameter's range; NaN gives the default.
double clampedTemporalThreshold(double threshold);

// 1 + the clamped threshold truncated to a whole number / 100. The value is rounded
// to 0.0001 before it is truncated, so that a nudge never changes the
// factor: -3 nudged to -2.99999 still gives 0.97, 25.00001 still 1.25.
float temporalThresholdFactor(double threshold);

// The clamped threshold moved by the nudge: up, or down where up would leave
// the parameter's range.
double nudgedTemporalThreshold(double threshold);

}  // namespace lumora
