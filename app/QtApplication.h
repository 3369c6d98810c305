#pragma once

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
void ensureQApplication();
void releaseQApplication();

}  // namespace lumora
