#pragma once

#include <cstdint>

namespace lumora {

// What became of one video frame: the one answer FilterEngine::filterFrame
// gives for it, whichever check or stage decided it, so that its callers
// act on the outcome and not on a flag per cause.
enum class FrameOutcome : uint8_t {
    filtered,  // the output holds the whole frame, filtered
    // Passed through: the output holds the current frame exactly as it came.
    tooSmall,                    // under 40 x 40 (40 rows per field)
    inconsistentWindow,          // neighbours of another size, kind or structure
    profileUnusable,             // no profile, or statistics the filter cannot divide by
    temporalStatisticsUnusable,  // band peaks the temporal comparison cannot divide by
    motionFailed,                // the motion compensation failed
    stageFailed,                 // a pass failed: out of memory, a memory-stack overflow, ...
    notRun,                      // the caller did not run the filter (a nested render)
    // Failed: the output holds nothing to hand on.
    aborted,   // the host asked to stop; the output may be partly filtered
    noOutput,  // no current frame, or not even a copy of it could be made
};

enum class FrameOutcomeKind : uint8_t { filtered, passedThrough, failed };

constexpr FrameOutcomeKind kindOf(FrameOutcome outcome) {
    if (outcome == FrameOutcome::filtered) return FrameOutcomeKind::filtered;
    if (outcome == FrameOutcome::aborted || outcome == FrameOutcome::noOutput) {
        return FrameOutcomeKind::failed;
    }
    return FrameOutcomeKind::passedThrough;
}

}  // namespace lumora
