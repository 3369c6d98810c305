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

}  // namespace lumora
