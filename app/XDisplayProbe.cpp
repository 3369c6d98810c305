#include "app/XDisplayProbe.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace lumora {

namespace {

std::string connectionFault(int error) {
    switch (error) {
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "not a display name such as :0, :0.1 or host:0";
        case XCB_CONN_ERROR:
            return "no X server answers there, or it refused the connection";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory while connecting";
        default:
            return "the X server closed the connection (xcb error " + std::to_string(error) + ")";
    }
}

// `screens` is the server's count, or -1 where xcb kept it to itself.
std::string missingScreen(int screen, int screens) {
    const std::string missing = "the X server there has no screen " + std::to_string(screen);
    if (screens < 0) return missing;
    return missing + " (it has " + std::to_string(screens) +
           (screens == 1 ? " screen)" : " screens)");
}

}  // namespace

std::string xDisplayProblem(const std::string& display) {
    char* host = nullptr;
    int number = 0;
    int screen = 0;
    // An empty name would make xcb read DISPLAY itself.
    if (display.empty() || xcb_parse_display(display.c_str(), &host, &number, &screen) == 0) {
        return connectionFault(XCB_CONN_CLOSED_PARSE_ERR);
    }
    std::free(host);
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const int error = xcb_connection_has_error(connection);
    std::string problem;
    if (error == XCB_CONN_CLOSED_INVALID_SCREEN) {
        problem = missingScreen(screen, -1);
    } else if (error != 0) {
        problem = connectionFault(error);
    } else {
        const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
        if (screen < 0 || screen >= screens) problem = missingScreen(screen, screens);
    }
    xcb_disconnect(connection);
    return problem;
}

}  // namespace lumora
