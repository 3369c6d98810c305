#pragma once

#include <sys/types.h>

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <string>

class QWidget;

namespace lumora::testing {

// An X server of the test's own (Xvfb, one screen) with a window manager
// (openbox) on it, so that windows get the frame a user's desktop gives
// them; both stop when it is destroyed. A test program starts one and runs
// its own tests for that display in a child process of itself, once per
// setting (a scale factor), so that the server starts once.
class FramedDisplay {
public:
    explicit FramedDisplay(QSize screenSize);
    ~FramedDisplay();
    FramedDisplay(const FramedDisplay&) = delete;
    FramedDisplay& operator=(const FramedDisplay&) = delete;

    // Empty when the display could not be started; why() then says why.
    QString name() const { return name_; }
    QString why() const { return why_; }
    // Whether Xvfb or openbox is not installed.
    bool missingPrograms() const { return missing_; }

    // Runs this test program with the gtest filter on the display, the
    // environment settings ("NAME=value") added; its exit status.
    int runSelf(const QString& filter, const QStringList& environment) const;

private:
    bool startServer(QSize screenSize);
    bool serverAnswers();
    bool startWindowManager();
    // Where Xvfb's own messages go, and their end for why().
    std::string serverLog() const;
    QString serverSays() const;

    // The window manager's home: what it writes goes there and with it.
    QTemporaryDir home_;
    QString name_;
    QString why_;
    bool missing_ = false;
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
};

// The display number Xvfb writes to its -displayfd, read up to the newline
// that ends it: Xvfb writes the number and the newline one after the other
// and ends itself when the reader has closed the pipe in between. Empty
// when no whole number came within the time.
std::optional<std::string> readDisplayNumber(int fd, int timeoutMs);

// Whether this process is a test program's run on its FramedDisplay.
bool onFramedDisplay();
// The scale factor the run was given (QT_SCALE_FACTOR), 1 without one.
double displayScale();

// Where the X server shows a top-level window, in device pixels: its client
// area and the frame the window manager put around it.
struct XPlace {
    QRect client;
    QRect frame;
    bool operator==(const XPlace& o) const { return client == o.client && frame == o.frame; }
    bool operator!=(const XPlace& o) const { return !(*this == o); }
};
XPlace xPlaceOf(const QWidget& window);
// The X screen's size in device pixels.
QSize xScreenSize();

// Asks the window manager, as a user's drag would, to put the window's
// frame corner at the point (device pixels).
void moveFrameThroughWindowManager(const QWidget& window, QPoint frameTopLeft);
// Asks the window manager, as a drag of the frame's corner would, to give
// the window's client area the size (device pixels).
void resizeThroughWindowManager(const QWidget& window, QSize clientSize);
// Asks the window manager, as its maximise button would, to maximise the
// window or to take it back to its normal state.
void maximiseThroughWindowManager(const QWidget& window, bool maximised);

// A child widget's rectangle on the X screen, device pixels.
QRect xRectOf(const QWidget& window, const QWidget& child);
// The window's frame, title bar included, and each of the buttons lie on
// the X screen (failures name the row).
void expectWholeOnScreen(const QWidget& window, const QList<QWidget*>& buttons,
                         const std::string& row);
// Equal at scale 1; within a device pixel at the others, where the window's
// own units are not whole device pixels.
void expectSamePlace(const QRect& now, const QRect& kept, const std::string& what);
std::string describe(const QRect& r);
// The whole X screen into the artefact "window-place-scale-<scale>-<what>.png".
void keepScreenshot(const std::string& what);

// Waits, processing events, until the window is exposed and its place on
// the X server has stayed the same for steadyMs; false at the time-out,
// which only a window that never settles reaches, however loaded the
// machine.
bool waitForSettledPlace(const QWidget& window, int timeoutMs = 15000, int steadyMs = 100);
// After a request to the window manager: waits until the window's place is
// no longer `before` (a loaded machine may keep the window manager from
// acting for longer than a steady spell), or a while passed without a
// change, then until it settles.
bool waitForPlaceAfterRequest(const QWidget& window, const XPlace& before);

}  // namespace lumora::testing
