#pragma once

#include <memory>
#include <string>

#include "app/QtPlatformList.h"
#include "app/QtPluginKeys.h"
#include "app/XDisplayProbe.h"

namespace lumora {

// What Qt will do with one platform of its list.
enum class PlatformStart {
    starts,        // Qt takes it, and a window opens on it
    leftToQt,      // installed, of a kind not judged here: Qt takes it and decides
    notInstalled,  // no plugin has that name: Qt goes on to the next
    declines,      // its plugin declines to start: Qt goes on to the next
    endsProcess,   // Qt takes it and ends the process, starting it or at the first window
};

struct PlatformVerdict {
    PlatformStart start = PlatformStart::starts;
    // Why it does not start, as a phrase to follow the platform's name;
    // empty where it starts.
    std::string why;
    // The X display a platform that starts on X opened, to be kept open
    // until Qt has its own connection (see XDisplayProbe).
    std::unique_ptr<XDisplayProbe> display;
};

// Judges `platform` as Qt 5.15's plugin for it will: xcb by its X display
// (DISPLAY: name, server, screen, authorisation); the Wayland platforms by
// their compositor's socket (WAYLAND_SOCKET, else WAYLAND_DISPLAY or
// wayland-0, absolute or in XDG_RUNTIME_DIR); offscreen, minimal and vnc
// start anywhere; linuxfb is taken even without its framebuffer, and then
// its first window ends the process; eglfs ends the process when the
// device its integration chooses (an X display, a DRM device, the
// framebuffer) is not there; minimalegl ends it without a framebuffer.
PlatformVerdict judgeQtPlatform(const QtPlatformEntry& platform, const QtPluginKeys& installed,
                                const EnvironmentReader& environment);

}  // namespace lumora
