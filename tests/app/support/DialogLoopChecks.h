#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <ostream>
#include <string>
#include <vector>

namespace lumora::testing {

// The ways a dialog of a test is opened, for the helpers that answer it:
// plainly or while another window handles events as the dialog shows (as on
// a loaded machine, where the helper's timer is due by then); from the test
// itself or from within an event loop that already runs (a menu's, a
// dialog's).
struct DialogOpening {
    bool busyWindowBehind = false;
    bool fromRunningLoop = false;

    std::string name() const {
        return std::string(busyWindowBehind ? "WhileAnotherWindowIsBusy" : "Plainly") +
               (fromRunningLoop ? "FromARunningLoop" : "FromTheTest");
    }
};

inline void PrintTo(const DialogOpening& opening, std::ostream* out) {
    *out << opening.name();
}

inline std::vector<DialogOpening> everyDialogOpening() {
    std::vector<DialogOpening> openings;
    for (const bool busy : {false, true}) {
        for (const bool nested : {false, true}) openings.push_back({busy, nested});
    }
    return openings;
}

// A window that handles events when a modal window blocks it, after
// sleeping past the answering helpers' timer intervals.
class BusyWhenBlocked : public QWidget {
public:
    bool busy = false;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::WindowBlocked && busy) {
            QTest::qSleep(30);
            QApplication::processEvents();
        }
        return QWidget::event(event);
    }
};

// Runs the dialog's loop as opening says, under a guard that ends it,
// failing, when it still runs after a while: the dialog was closed before
// its loop ran, which nothing else would end. Returns the dialog's result.
inline int execUnderGuard(QDialog& dialog, const DialogOpening& opening) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&dialog] {
        ADD_FAILURE() << "the dialog's loop still ran after it was closed";
        // Hiding a hidden dialog does nothing: shown again, it ends its loop.
        dialog.show();
        dialog.done(-1);
    });
    guard.start(3000);
    if (!opening.fromRunningLoop) return dialog.exec();
    int result = -1;
    QEventLoop running;
    QTimer::singleShot(0, [&] {
        result = dialog.exec();
        running.quit();
    });
    running.exec();
    return result;
}

}  // namespace lumora::testing
