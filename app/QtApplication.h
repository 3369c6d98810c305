#pragma once

#include <string>

namespace lumora {

// The Qt application of the configuration window, with the application
// stylist (theme from the options), the built-in translation, the window
// icon and the application event filters that fit every message box's text
// and let Tab leave every text box. ensureQApplication creates it unless one
// exists already; when the host is itself a Qt program (or a test made one)
// that application is used and only the stylist, translator, filters and
// icon are installed, and releaseQApplication then removes them again and
// leaves the application, its style, style sheet and icon as they were.
// Calls pair up; a second ensure before a release does nothing.
// ensureQApplication makes nothing, and answers false, where
// qApplicationProblem finds a fault.
bool ensureQApplication();
void releaseQApplication();

// Why ensureQApplication could not make the application now, as a phrase
// to follow the name of what needs the window ("needs a display: ..." or
// "cannot open the display DISPLAY=...: <why>"); empty when it can, or when
// an application exists already. Qt ends the process when no platform it
// is asked for starts, so the display an X platform would open is tried
// first, on the platforms Qt would try in their order.
std::string qApplicationProblem();

}  // namespace lumora
