#pragma once

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace lumora::testing {

// Tells the helpers that answer a test's dialogs when a window opened from
// now on may be inspected, answered or closed: a pop-up at once, a modal
// window only once its own event loop runs. Showing a window can handle
// events, and so run a helper's timer, before QDialog::exec (or QMenu::exec)
// enters its loop; a window closed then leaves that loop waiting for ever, as
// nothing ends it again. A loop runs once it waits for events, which the
// event dispatcher announces (aboutToBlock): the windows shown at that moment
// in a loop above the level the watch began at are in their own loop or in
// one nested within it.
class ModalLoopWatch {
public:
    ModalLoopWatch() : baseLevel_(QThread::currentThread()->loopLevel()) {
        connection_ = QObject::connect(QAbstractEventDispatcher::instance(),
                                       &QAbstractEventDispatcher::aboutToBlock,
                                       [this] { noteWindowsOfWaitingLoop(); });
    }
    ~ModalLoopWatch() { QObject::disconnect(connection_); }
    ModalLoopWatch(const ModalLoopWatch&) = delete;
    ModalLoopWatch& operator=(const ModalLoopWatch&) = delete;

    // Whether window is shown and may be acted on now.
    bool ready(const QWidget* window) const {
        if (window == nullptr || !window->isVisible()) return false;
        if (window == QApplication::activePopupWidget()) return true;
        return std::find(waiting_.begin(), waiting_.end(), window) != waiting_.end();
    }

    // The window on top, the active pop-up or else the active modal widget,
    // once it is ready; null before.
    QWidget* windowOnTop() const {
        QWidget* top = QApplication::activePopupWidget();
        if (top == nullptr) top = QApplication::activeModalWidget();
        return ready(top) ? top : nullptr;
    }

private:
    void noteWindowsOfWaitingLoop() {
        if (QThread::currentThread()->loopLevel() <= baseLevel_) return;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && !ready(window)) waiting_.emplace_back(window);
        }
    }

    int baseLevel_;
    std::vector<QPointer<QWidget>> waiting_;
    QMetaObject::Connection connection_;
};

}  // namespace lumora::testing
