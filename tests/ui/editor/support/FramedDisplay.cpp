/*
 * Gives GUI tests a private X server with a window manager, plus the helpers that measure and move
 * windows on it. The constructor starts Xvfb, checks that it accepts connections and then starts
 * openbox; the later steps rely on the display name found by the first, and a failed attempt is
 * torn down before the next. runSelf starts the test program again with DISPLAY pointing there,
 * and the window helpers are meant for that child process. They query X over a connection separate
 * from Qt's, so a place is what the server holds, not what Qt believes. Requests to the window
 * manager are asynchronous, hence the functions that poll until a place stops changing.
 */
#include "tests/ui/editor/support/FramedDisplay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ReadWithin.h"
#include "tests/support/TestRoot.h"
#include "tests/ui/editor/support/EditorTestSupport.h"

namespace lumora::testing {

namespace {

// Applies separately to the wait for Xvfb's display number and to the wait for openbox. With the 2
// s for an answer, one attempt can wait about 15 + 2 + 15 = 32 s, and three attempts about 96 s.
constexpr int kStartTimeoutMs = 15000;
constexpr int kAnswerTimeoutMs = 2000;
constexpr int kStartAttempts = 3;

// Starts a program with the given arguments and added environment, its
// standard output and error kept where they are (an empty `outputFile`) or
// added to the file, and the write end of `keepFd` left open in it.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::string& outputFile, int keepFd = -1) {
    // The parent returns here with the child's pid, or -1 when the fork failed; everything below
    // runs in the child alone.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // A test program that is killed takes its server and window manager
    // along.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // putenv keeps the pointer it is given instead of copying the text, hence the strdup. A later
    // setting of the same name replaces an earlier one, so the order of the list matters.
    for (const std::string& setting : environment) putenv(strdup(setting.c_str()));
    if (!outputFile.empty()) {
        // Appending lets several attempts share one log without the later one wiping what the
        // earlier one said.
        const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
    }
    // Descriptors survive an exec, so without this loop the program would hold on to the test
    // program's open files and pipes. With a pipe of 3 and 4 and keepFd 4, the read end 3 is
    // closed here and only the write end stays.
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd) close(fd);
    }
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp failed. _exit skips the exit handlers and the buffered output that
    // the child copied from the test program, and 127 is the shell's usual status for a command
    // that could not be run.
    _exit(127);
}

}  // namespace

std::optional<std::string> readDisplayNumber(int fd, int timeoutMs) {
    const std::string text =
        testing_support::readWithin(fd, std::chrono::milliseconds(timeoutMs),
                                    [](const std::string& t) {
                                        // The size limit ends the read even if the other side
                                        // keeps writing without a newline; such text is then
                                        // turned down below.
                                        return t.find('\n') != std::string::npos || t.size() >= 32;
                                    })
            .text;
    // Empty when the server ended, or the time ran out, before the whole
    // number came.
    const size_t end = text.find('\n');
    // "99\n" gives "99". A lone "9" gives nothing, because the rest of the number may still have
    // been on its way and ":9" would name another display. A newline with no digits before it
    // gives nothing either.
    if (end == std::string::npos || end == 0) return std::nullopt;
    return text.substr(0, end);
}

namespace {

// Ends a child and waits until it is gone, so that no zombie stays behind. Setting the pid to -1
// makes a second call harmless, which matters because the destructor runs after the constructor
// may already have stopped both. The guard also keeps kill away from 0 and -1, which address whole
// groups of processes.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Reads the data the server sent when the connection was made, so the connection must have
// succeeded before this is called.
xcb_screen_t* firstScreen(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data;
}

// The 1 asks only for an atom that already exists, so a name no program has used yet gives
// XCB_ATOM_NONE instead of being created by the question.
xcb_atom_t atomNamed(xcb_connection_t* c, const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// A window manager following the EWMH conventions puts the id of a window of its own in this
// property of the root. One 32-bit id is asked for, so a length of 4 bytes means it is set, and 0
// that it is not there yet.
bool windowManagerRuns(xcb_connection_t* c) {
    const xcb_atom_t check = atomNamed(c, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE) return false;
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, firstScreen(c)->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool runs = reply != nullptr && xcb_get_property_value_length(reply) == 4;
    std::free(reply);
    return runs;
}

// The connection of this process's own X queries, to the display it runs on.
xcb_connection_t* probeConnection() {
    static XcbConnection connection(xcb_connect(nullptr, nullptr));
    return connection.get();
}

// Gives the outer rectangle, border included, in root coordinates. The translated origin lies
// inside the border: a 200x100 window with its origin at 100,50 and a border of 1 gives 99,49
// 202x102. If either reply is missing, as when the window is gone, the rectangle is null.
QRect windowRect(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    auto* origin = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
    QRect rect;
    if (geometry != nullptr && origin != nullptr) {
        const int border = geometry->border_width;
        rect = QRect(origin->dst_x - border, origin->dst_y - border, geometry->width + 2 * border,
                     geometry->height + 2 * border);
    }
    std::free(geometry);
    std::free(origin);
    return rect;
}

}  // namespace

FramedDisplay::FramedDisplay(QSize screenSize) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
        QStandardPaths::findExecutable("openbox").isEmpty()) {
        missing_ = true;
        why_ = "Xvfb or openbox is not installed (scripts/setup.sh installs both)";
        return;
    }
    // Another X server starting at the same moment may take the display
    // number this one reported: then it starts once more.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // The order is fixed: the server step sets name_, which the other two connect to. A step
        // that fails leaves its reason in why_ and may leave processes running, so both are
        // stopped, window manager first, and name_ is cleared. After the last failure the empty
        // name and the remaining why_ tell the caller.
        if (startServer(screenSize) && serverAnswers() && startWindowManager()) return;
        stop(windowManager_);
        stop(server_);
        name_.clear();
    }
}

bool FramedDisplay::serverAnswers() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kAnswerTimeoutMs) {
        XcbConnection connection(xcb_connect(name_.toLocal8Bit().constData(), nullptr));
        // xcb_connect hands back a connection object even when it fails, so the error state is
        // what tells whether the server took it.
        if (xcb_connection_has_error(connection.get()) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int status = 0;
    // WNOHANG only looks whether the server has ended. If it has, this call has already reaped it,
    // so server_ must become -1: stop() would otherwise signal a pid that the system may have
    // given to another process.
    const bool ended = waitpid(server_, &status, WNOHANG) == server_;
    if (ended) server_ = -1;
    why_ = "cannot connect to Xvfb on " + name_ + (ended ? " (it ended)" + serverSays() : "");
    return false;
}

// Runs before the members are destroyed, so both programs have ended by the time home_ removes the
// directory they write to.
FramedDisplay::~FramedDisplay() {
    stop(windowManager_);
    stop(server_);
}

bool FramedDisplay::startServer(QSize screenSize) {
    int fds[2];
    if (pipe(fds) != 0) {
        why_ = "no pipe for Xvfb";
        return false;
    }
    const std::string screen =
        std::to_string(screenSize.width()) + "x" + std::to_string(screenSize.height()) + "x24";
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                     "-nolisten", "tcp", "-noreset"},
                    {}, serverLog(), fds[1]);
    // The parent's copy of the write end has to go before reading. While it was open, the pipe
    // would not report its end when Xvfb exits, and a failed start would be noticed only at the
    // time-out.
    close(fds[1]);
    const std::optional<std::string> number = readDisplayNumber(fds[0], kStartTimeoutMs);
    close(fds[0]);
    if (!number) {
        why_ = "Xvfb did not start" + serverSays();
        return false;
    }
    name_ = QLatin1Char(':') + QString::fromStdString(*number);
    return true;
}

std::string FramedDisplay::serverLog() const {
    return home_.filePath(QStringLiteral("xvfb.log")).toStdString();
}

QString FramedDisplay::serverSays() const {
    QFile log(QString::fromStdString(serverLog()));
    if (!log.open(QIODevice::ReadOnly)) return {};
    // The log may hold the messages of earlier attempts too; line breaks become single spaces and
    // the last 300 characters are kept, where the newest message is.
    const QString text = QString::fromLocal8Bit(log.readAll()).simplified();
    return text.isEmpty() ? QString() : ": " + text.right(300);
}

bool FramedDisplay::startWindowManager() {
    const std::string home = home_.path().toStdString();
    windowManager_ =
        spawn({"openbox", "--sm-disable"},
              {"DISPLAY=" + name_.toStdString(), "HOME=" + home,
               "XDG_CONFIG_HOME=" + home + "/config", "XDG_CACHE_HOME=" + home + "/cache"},
              "/dev/null");
    // One connection serves all the polls below. If it fails, openbox is already running and is
    // left to the constructor to stop.
    XcbConnection connection(xcb_connect(name_.toLocal8Bit().constData(), nullptr));
    if (xcb_connection_has_error(connection.get()) != 0) {
        why_ = "cannot connect to Xvfb on " + name_;
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // A started process is not yet a working window manager: a window shown before openbox has
    // announced itself on the root could be measured without its frame.
    while (clock.elapsed() < kStartTimeoutMs) {
        if (windowManagerRuns(connection.get())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why_ = "openbox did not start on " + name_;
    return false;
}

namespace {

std::string framedRunRoot() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test there is no suite to name the directory after, so a fixed word stands
    // in. Tests of one suite share a directory, and creating it again is no error.
    const std::string suite = test != nullptr ? test->test_suite_name() : "framed";
    const std::filesystem::path root = testing_support::testTempRoot() / ("on-display-" + suite);
    std::filesystem::create_directories(root);
    return root.string();
}

}  // namespace

// Blocks until the child has ended, with no time limit of its own. The child's output goes where
// this program's goes, so its failures show up in the same log. Its environment is this process's
// own plus the settings, where the caller's entries come after the fixed ones and can replace
// them, except for LUMORA_TEST_TMP, which is added last.
int FramedDisplay::runSelf(const QString& filter, const QStringList& environment) const {
    std::vector<std::string> settings = {"DISPLAY=" + name_.toStdString(), "QT_QPA_PLATFORM=xcb",
                                         "LUMORA_FRAMED_DISPLAY=1",
                                         // Qt's X connection keeps what it allocated.
                                         "ASAN_OPTIONS=detect_leaks=0"};
    for (const QString& s : environment) settings.push_back(s.toStdString());
    // The run on the display is the same test as one ctest may be running
    // beside it offscreen: its files go below a root of its own.
    settings.push_back("LUMORA_TEST_TMP=" + framedRunRoot());
    char self[4096] = {};
    // readlink writes no terminating zero; the zeroed buffer, with one byte held back, supplies
    // it.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    const pid_t child = spawn({self, "--gtest_filter=" + filter.toStdString()}, settings, {});
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    // A child ended by a signal gives 128 plus its number, as a shell does: signal 11 becomes 139,
    // which cannot be taken for a pass.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool onFramedDisplay() {
    return qgetenv("LUMORA_FRAMED_DISPLAY") == "1";
}

double displayScale() {
    bool ok = false;
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    // An unset or unreadable factor fails the conversion and counts as 1, and so do 0 and negative
    // numbers; "1.5" gives 1.5.
    return ok && scale > 0 ? scale : 1.0;
}

XPlace xPlaceOf(const QWidget& window) {
    xcb_connection_t* c = probeConnection();
    const xcb_window_t root = firstScreen(c)->root;
    const auto client = xcb_window_t(window.winId());
    // The frame is the client's ancestor just below the root.
    xcb_window_t top = client;
    for (;;) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
        const xcb_window_t parent = tree != nullptr ? tree->parent : root;
        std::free(tree);
        // A failed query counts as having reached the root, so the loop ends. For a window without
        // a frame, the first parent is already the root, top stays the client, and both rectangles
        // come out the same.
        if (parent == root || parent == XCB_WINDOW_NONE) break;
        top = parent;
    }
    return {windowRect(c, client, root), windowRect(c, top, root)};
}

QSize xScreenSize() {
    const xcb_screen_t* screen = firstScreen(probeConnection());
    return {screen->width_in_pixels, screen->height_in_pixels};
}

namespace {

void sendToWindowManager(const QWidget& window, const char* message, const uint32_t (&data)[5]) {
    xcb_connection_t* c = probeConnection();
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    // Names the window the request is about, although the event itself is sent to the root, where
    // the window manager listens for such requests.
    event.window = xcb_window_t(window.winId());
    event.type = atomNamed(c, message);
    for (int i = 0; i < 5; ++i) event.data.data32[i] = data[i];
    xcb_send_event(c, 0, firstScreen(c)->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // No reply is awaited here, so without the flush the event could stay in the connection's
    // buffer. The window manager acts some time later; callers have to wait for the effect.
    xcb_flush(c);
}

}  // namespace

void moveFrameThroughWindowManager(const QWidget& window, QPoint frameTopLeft) {
    // North-west gravity, x and y given, from a pager (a user's request).
    const uint32_t flags = XCB_GRAVITY_NORTH_WEST | (1u << 8) | (1u << 9) | (2u << 12);
    // A coordinate left of or above the screen keeps its bits in the conversion: -10 travels as
    // 4294967286, the same 32 bits as the signed value.
    sendToWindowManager(window, "_NET_MOVERESIZE_WINDOW",
                        {flags, uint32_t(frameTopLeft.x()), uint32_t(frameTopLeft.y()), 0, 0});
}

void resizeThroughWindowManager(const QWidget& window, QSize clientSize) {
    // North-west gravity, width and height given, from a pager.
    const uint32_t flags = XCB_GRAVITY_NORTH_WEST | (1u << 10) | (1u << 11) | (2u << 12);
    // The two zeros stand where x and y go; their flag bits are not set, so they do not ask for a
    // move to the corner.
    sendToWindowManager(window, "_NET_MOVERESIZE_WINDOW",
                        {flags, 0, 0, uint32_t(clientSize.width()), uint32_t(clientSize.height())});
}

void maximiseThroughWindowManager(const QWidget& window, bool maximised) {
    xcb_connection_t* c = probeConnection();
    // 1 adds the states and 0 removes them. Both directions go in one message, so the window is
    // not left maximised in height alone between two requests; the 2 names a pager as the source,
    // as above.
    sendToWindowManager(window, "_NET_WM_STATE",
                        {maximised ? 1u : 0u, atomNamed(c, "_NET_WM_STATE_MAXIMIZED_VERT"),
                         atomNamed(c, "_NET_WM_STATE_MAXIMIZED_HORZ"), 2u, 0});
}

// Qt's positions are in scaled units and the X server's in device pixels, so offset and size are
// multiplied first. At scale 1.5, a child at 10,20 of size 80x24 in a client at 100,60 gives
// 115,90 120x36. The child must lie inside the window, as mapTo requires.
QRect xRectOf(const QWidget& window, const QWidget& child) {
    const double scale = displayScale();
    const QPoint inside = child.mapTo(&window, QPoint(0, 0));
    return QRect(xPlaceOf(window).client.topLeft() + inside * scale, child.size() * scale);
}

void expectWholeOnScreen(const QWidget& window, const QList<QWidget*>& buttons,
                         const std::string& row) {
    const QRect screen(QPoint(0, 0), xScreenSize());
    const XPlace place = xPlaceOf(window);
    EXPECT_TRUE(screen.contains(place.frame)) << row << ": frame " << describe(place.frame);
    // A client area starting at the frame's own top edge means that nothing sits above it, as when
    // no window manager framed the window.
    EXPECT_GT(place.client.top(), place.frame.top()) << row << ": no title bar";
    for (const QWidget* button : buttons) {
        const QRect r = xRectOf(window, *button);
        EXPECT_TRUE(button->isVisible()) << row << ": " << button->objectName().toStdString();
        EXPECT_TRUE(screen.contains(r))
            << row << ": " << button->objectName().toStdString() << " at " << describe(r);
    }
}

void expectSamePlace(const QRect& now, const QRect& kept, const std::string& what) {
    // At scale 1.25, an x of 101 against a kept 100 passes and 102 fails; at scale 1, 101 already
    // fails.
    const int slack = displayScale() == 1.0 ? 0 : 1;
    const bool near = std::abs(now.x() - kept.x()) <= slack &&
                      std::abs(now.y() - kept.y()) <= slack &&
                      std::abs(now.width() - kept.width()) <= slack &&
                      std::abs(now.height() - kept.height()) <= slack;
    EXPECT_TRUE(near) << what << " " << describe(now) << ", kept " << describe(kept);
}

std::string describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

void keepScreenshot(const std::string& what) {
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString name = QStringLiteral("window-place-scale-") + QString::number(displayScale()) +
                         QLatin1Char('-') + QString::fromStdString(what) + QStringLiteral(".png");
    EXPECT_TRUE(shot.save(artefactPath(name))) << name.toStdString();
}

// The clock starts before the wait for exposure, so the time-out covers both phases. A change
// restarts the steady spell: with steadyMs at 100, a window that last moves 60 ms in is reported
// settled at about 160 ms. A window that has not begun to move yet also looks settled, which is
// why a request needs waitForPlaceAfterRequest.
bool waitForSettledPlace(const QWidget& window, int timeoutMs, int steadyMs) {
    QElapsedTimer clock;
    clock.start();
    if (!QTest::qWaitForWindowExposed(const_cast<QWidget*>(&window), timeoutMs)) return false;
    XPlace last = xPlaceOf(window);
    QElapsedTimer steadyFor;
    steadyFor.start();
    while (clock.elapsed() < timeoutMs) {
        QTest::qWait(15);
        const XPlace now = xPlaceOf(window);
        if (now != last) steadyFor.restart();
        last = now;
        if (steadyFor.elapsed() >= steadyMs) return true;
    }
    return false;
}

bool waitForPlaceAfterRequest(const QWidget& window, const XPlace& before) {
    constexpr int kActWithinMs = 2000;
    // The result is ignored on purpose: a request for the place the window already has changes
    // nothing, and that is no failure. `before` must be read before the request is sent, or a
    // quick window manager's change is missed and the full 2 s pass.
    QTest::qWaitFor([&] { return xPlaceOf(window) != before; }, kActWithinMs);
    return waitForSettledPlace(window);
}

}  // namespace lumora::testing
