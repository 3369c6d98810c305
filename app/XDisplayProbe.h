#pragma once

#include <string>

struct xcb_connection_t;

namespace lumora {

// A connection to the X display named `display` (as DISPLAY holds it), made
// to learn whether Qt's X platform could open it: problem() says why not,
// empty when it can. Qt opens the display and then uses the screen the name
// asks for, so a name is judged on both: that it reads as a display name,
// that a server there takes the connection, and that the server has that
// screen. The connection stays open while the probe lives: a server whose
// last client leaves starts over (Xvfb does), and for that moment refuses
// connections, so a caller keeps the probe until Qt has connected; for the
// same reason a refused connection is tried again a few times.
class XDisplayProbe {
public:
    explicit XDisplayProbe(const std::string& display);
    ~XDisplayProbe();
    XDisplayProbe(const XDisplayProbe&) = delete;
    XDisplayProbe& operator=(const XDisplayProbe&) = delete;

    const std::string& problem() const { return problem_; }

private:
    xcb_connection_t* connection_ = nullptr;
    std::string problem_;
};

}  // namespace lumora
