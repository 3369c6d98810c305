#include "ui/preferences/BenchmarkTexts.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace lumora {

std::string countText(uint64_t n, const std::string& name) {
    if (n == 1) return "1 " + name;
    return std::to_string(n) + " " + name + "s";
}

std::string frameText(uint64_t width, uint64_t height, bool interlaced, uint64_t radius) {
    return std::to_string(width) + "x" + std::to_string(height) +
           (interlaced ? " interlaced" : " progressive") +
           ", Radius: " + countText(radius, "frame");
}

std::string rateText(float fps) {
    // A Qt application sets LC_NUMERIC from the environment, which printf
    // follows; a stream in the classic locale does not.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::setprecision(3) << double(fps);
    return text.str();
}

std::string frameFailureText(FrameOutcome outcome) {
    switch (outcome) {
        case FrameOutcome::filtered:
            return "";
        case FrameOutcome::tooSmall:
            return "test frame too small to filter";
        case FrameOutcome::inconsistentWindow:
            return "test frames do not match";
        case FrameOutcome::profileUnusable:
            return "no usable noise profile";
        case FrameOutcome::temporalStatisticsUnusable:
            return "no usable temporal statistics";
        case FrameOutcome::motionFailed:
            return "motion compensation failed";
        case FrameOutcome::stageFailed:
            return "a filter pass failed";
        case FrameOutcome::notRun:
            return "the filter did not run";
        case FrameOutcome::aborted:
            return "the filter was aborted";
        case FrameOutcome::noOutput:
            return "the filter made no output";
    }
    return "the frame was not filtered";
}

std::string failedTrialText(const std::string& reason) {
    return "failed: " + reason;
}

std::string noBestCombinationText(const std::string& reason) {
    return "Could not detect best combination: " + reason;
}

std::string noRateText(const std::string& reason) {
    return "none, " + reason;
}

}  // namespace lumora
