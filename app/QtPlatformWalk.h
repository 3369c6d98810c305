#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/QtPlatformList.h"
#include "app/XDisplayProbe.h"

namespace lumora {

// Why no window can open: a headline to follow the name of what needs
// the window ("needs a display: ...", "cannot open the display
// DISPLAY=...: <why>"), and lines that name the variables read, the
// platforms Qt would try and why each cannot start. Empty where one can.
struct DisplayProblem {
    std::string headline;
    std::vector<std::string> details;
    bool empty() const { return headline.empty(); }
    // The headline and the details, one a line, after `lead`.
    std::string text(const std::string& lead) const;
};

// Qt's walk down its platform list (qtPlatformList) as it will make its
// application: a platform without a plugin, or whose plugin declines to
// start, is passed over; the first that Qt takes decides. The run goes on
// where that one starts (or is of a kind Qt alone can judge); otherwise,
// where Qt would end the process taking it or having passed over every
// one, `problem` says why.
struct QtPlatformWalk {
    DisplayProblem problem;
    std::string platform;  // the one Qt takes, where the run goes on
    // The X display that platform opened, kept open until Qt has its own
    // connection (see XDisplayProbe).
    std::unique_ptr<XDisplayProbe> display;
};
QtPlatformWalk walkQtPlatforms(const EnvironmentReader& environment);

}  // namespace lumora
