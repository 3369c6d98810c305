#pragma once

#include <QApplication>
#include <QPixmap>
#include <QSettings>
#include <QString>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <memory>

#include "gpu/GPUError.h"
#include "tests/app/support/ModalLoopWatch.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/preferences/support/BenchmarkTestSupport.h"

namespace lumora::testing {

// Runs `script` with the modal dialog of type T once it is the active modal
// widget, its own event loop runs (ModalLoopWatch.h) and it shows on the
// screen, where a window manager may first have given it its frame and
// place, as a user sees it before acting on it; the script's failures are
// the test's. Call before the step that opens the dialog.
template <typename T>
void whenModal(std::function<void(T&)> script, int timeoutMs = 60000) {
    // Owned by the application, so that a timer whose deleteLater is still
    // pending when the application ends goes with it.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(20);
    auto started = std::make_shared<int>(0);
    auto watch = std::make_shared<ModalLoopWatch>();
    QObject::connect(timer, &QTimer::timeout, [timer, script, started, timeoutMs, watch] {
        *started += 20;
        T* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        // Frameless windows do not count as the active modal widget.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (dialog == nullptr && window->isVisible()) dialog = qobject_cast<T*>(window);
        }
        if (watch->ready(dialog) && dialog->windowHandle() != nullptr &&
            dialog->windowHandle()->isExposed()) {
            timer->stop();
            timer->deleteLater();
            script(*dialog);
            return;
        }
        if (*started > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no such modal dialog appeared";
        }
    });
    timer->start();
}

inline void clickTab(QTabWidget* tabs, QWidget* page) {
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                      bar->tabRect(tabs->indexOf(page)).center());
}

// Near the left edge: check boxes and radio buttons take clicks on their
// indicator and text only.
inline void click(QWidget* widget) {
    const QPoint point(std::min(8, widget->width() / 2), widget->height() / 2);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, point);
}

inline void saveShot(QWidget* widget, const QString& name) {
    QApplication::processEvents();
    EXPECT_TRUE(widget->grab().save(artefactPath(name))) << name.toStdString();
}

// Devices of a fake manager with readable memory for device 0 (2 GiB) and a
// failing read for every other device.
class MemoryReportingManager : public FakeDeviceManager {
public:
    uint64_t getAvailableMemory(int device) override {
        if (device == 0) return 2048ull * 1048576ull;
        throw GPUError(1);
    }
};

}  // namespace lumora::testing
