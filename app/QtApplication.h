#pragma once

#include "app/QtPlatformWalk.h"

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

// Why ensureQApplication could not make the application now; empty when
// it can, or when an application exists already. Qt ends the process when
// no platform it is asked for starts, or when the one it takes cannot, so
// every platform Qt would try is judged first, in its order, as Qt will
// judge it (walkQtPlatforms). Both the tool and the plug-in ask this
// before anything is read or written.
DisplayProblem qApplicationProblem();

}  // namespace lumora
