#include "app/QtPlatformWalk.h"

#include <utility>

#include "app/QtPlatformVerdict.h"
#include "app/QtPluginKeys.h"

namespace lumora {

namespace {

struct Tried {
    std::string name;
    PlatformVerdict verdict;
};

std::string shownName(const std::string& name) {
    return name.empty() ? std::string("\"\"") : name;
}

std::string joined(const std::vector<std::string>& words, const char* separator) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
    return text;
}

std::string platformLine(const Tried& tried) {
    const std::string lead = tried.verdict.start == PlatformStart::endsProcess
                                 ? "Qt would end the process: "
                                 : std::string();
    return shownName(tried.name) + ": " + lead + tried.verdict.why;
}

// The X display's own words where Qt's X platform was passed over, so
// that the usual case reads as it always did.
std::string xHeadline(const Tried& tried, const EnvironmentReader& environment) {
    if (valueOf(environment, "DISPLAY").empty())
        return "needs a display: set DISPLAY, or QT_QPA_PLATFORM=offscreen";
    return tried.verdict.why;
}

std::string headline(const std::vector<Tried>& tried, const EnvironmentReader& environment) {
    const Tried& last = tried.back();
    if (last.verdict.start == PlatformStart::endsProcess) {
        return "cannot open a window: Qt would end the process on the platform " + last.name +
               ": " + last.verdict.why;
    }
    for (const Tried& one : tried) {
        if (one.name == "xcb" && one.verdict.start == PlatformStart::declines)
            return xHeadline(one, environment);
    }
    return "cannot open a window: no platform Qt tries can start";
}

DisplayProblem problemOf(const std::vector<std::string>& names, const std::vector<Tried>& tried,
                         const EnvironmentReader& environment) {
    DisplayProblem problem;
    problem.headline = headline(tried, environment);
    problem.details.push_back(
        "Qt tries " + joined(names, ", ") + " (" + qtPlatformListSource(environment) + "); " +
        variableText(environment, "DISPLAY") + ", " + variableText(environment, "WAYLAND_DISPLAY"));
    bool missing = false;
    for (const Tried& one : tried) {
        problem.details.push_back(platformLine(one));
        missing = missing || one.verdict.start == PlatformStart::notInstalled;
    }
    if (missing) {
        const QtPluginKeys installed = installedQtPlatforms(environment);
        std::vector<std::string> keys(installed.keys.begin(), installed.keys.end());
        problem.details.push_back(
            "Qt's platform plugins: " + (keys.empty() ? std::string("none") : joined(keys, ", ")) +
            ", in " + joined(installed.folders, ", "));
    }
    return problem;
}

}  // namespace

std::string DisplayProblem::text(const std::string& lead) const {
    std::string all = lead + headline;
    for (const std::string& line : details) all += "\n  " + line;
    return all;
}

QtPlatformWalk walkQtPlatforms(const EnvironmentReader& environment) {
    const std::vector<QtPlatformEntry> platforms = qtPlatformList(environment);
    const QtPluginKeys installed = installedQtPlatforms(environment);
    std::vector<std::string> names;
    for (const QtPlatformEntry& platform : platforms) names.push_back(shownName(platform.name));
    QtPlatformWalk walk;
    std::vector<Tried> tried;
    for (const QtPlatformEntry& platform : platforms) {
        PlatformVerdict verdict = judgeQtPlatform(platform, installed, environment);
        const PlatformStart start = verdict.start;
        if (start == PlatformStart::starts || start == PlatformStart::leftToQt) {
            walk.platform = platform.name;
            walk.display = std::move(verdict.display);
            return walk;
        }
        tried.push_back({platform.name, std::move(verdict)});
        if (start == PlatformStart::endsProcess) break;
    }
    walk.problem = problemOf(names, tried, environment);
    return walk;
}

}  // namespace lumora
