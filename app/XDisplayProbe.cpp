#include "app/XDisplayProbe.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace lumora {

namespace {

// A server starting over takes a few milliseconds; one that is not there
// costs the caller this much in all.
constexpr int kConnectTries = 5;
constexpr std::chrono::milliseconds kBetweenTries{40};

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

std::string missingScreen(int screen) {
    return "the X server there has no screen " + std::to_string(screen);
}

}  // namespace

XDisplayProbe::XDisplayProbe(const std::string& display) {
    char* host = nullptr;
    int number = 0;
    int screen = 0;
    // An empty name would make xcb read DISPLAY itself.
    if (display.empty() || xcb_parse_display(display.c_str(), &host, &number, &screen) == 0) {
        problem_ = connectionFault(XCB_CONN_CLOSED_PARSE_ERR);
        return;
    }
    std::free(host);
    int error = XCB_CONN_ERROR;
    for (int attempt = 0; attempt < kConnectTries && error == XCB_CONN_ERROR; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kBetweenTries);
        if (connection_ != nullptr) xcb_disconnect(connection_);
        connection_ = xcb_connect(display.c_str(), nullptr);
        error = xcb_connection_has_error(connection_);
    }
    if (error == XCB_CONN_CLOSED_INVALID_SCREEN) {
        problem_ = missingScreen(screen);
    } else if (error != 0) {
        problem_ = connectionFault(error);
    } else {
        const int screens = xcb_setup_roots_length(xcb_get_setup(connection_));
        if (screen < 0 || screen >= screens) problem_ = missingScreen(screen);
    }
}

XDisplayProbe::~XDisplayProbe() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

}  // namespace lumora
