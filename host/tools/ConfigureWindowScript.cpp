#include "host/tools/ConfigureWindowScript.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/foundation/FileWriter.h"
#include "host/CommandLineNumbers.h"
#include "host/ToolStart.h"

namespace lumora {

namespace {

enum class WindowAction { apply, cancel, close, autoProfileApply, filterSettingsApply };

// How often and how long the script looks whether the profile worker ended.
constexpr int kPollMs = 200;
constexpr int kProfileTimeoutMs = 120000;

// How long the script may take from the application's start to the window's
// close: the profile worker's time-out and the delays, with room to spare.
constexpr int kScriptTimeoutMs = 4 * kProfileTimeoutMs;

struct WindowScript {
    WindowAction action = WindowAction::close;
    QString shotPath;
    int timeoutMs = kScriptTimeoutMs;
};

// Set once, before the library makes its Qt application.
WindowScript script;

// The display needs a moment after the window shows to map and draw it.
constexpr int kDrawDelayMs = 700;

void saveShot(QMainWindow& window) {
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    QDir().mkpath(QFileInfo(script.shotPath).absolutePath());
    // Encoded in memory and written through the one writer, so that no half
    // picture is left.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    const QByteArray format = QFileInfo(script.shotPath).suffix().toLatin1();
    const bool encoded = !shot.isNull() && buffer.open(QIODevice::WriteOnly) &&
                         shot.save(&buffer, format.isEmpty() ? "PNG" : format.constData());
    if (!encoded || !writeWholeFile(QFile::encodeName(script.shotPath).toStdString(),
                                    bytes.constData(), size_t(bytes.size()))) {
        std::fprintf(stderr, "lumora-host: cannot save the window shot %s\n",
                     script.shotPath.toLocal8Bit().constData());
    }
}

void pressButton(QMainWindow& window, const char* name) {
    auto* button = window.findChild<QPushButton*>(name);
    if (button != nullptr && button->isEnabled()) {
        button->click();
        return;
    }
    // A button that cannot be pressed would leave the window open for good.
    std::fprintf(stderr, "lumora-host: %s cannot be pressed; closing the window\n", name);
    window.close();
}

// Presses Auto Profile on the profile tab, waits until the profile page's
// toolbar is usable again (it is locked while the worker builds), then
// takes the shot and applies.
void autoProfileThenApply(QMainWindow& window) {
    auto* button = window.findChild<QPushButton*>("autoProfileButton");
    auto* toolbar = window.findChild<QWidget*>("profilePageToolbar");
    if (button == nullptr || toolbar == nullptr || !button->isEnabled()) {
        std::fprintf(stderr, "lumora-host: Auto Profile cannot be pressed; closing the window\n");
        window.close();
        return;
    }
    button->click();
    auto* poll = new QTimer(&window);
    auto* waited = new int(0);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, toolbar, poll, waited] {
        *waited += kPollMs;
        const bool done = toolbar->isEnabled();
        if (!done && *waited < kProfileTimeoutMs) return;
        poll->stop();
        delete waited;
        if (!done) {
            std::fprintf(stderr, "lumora-host: the profile was not built in time\n");
            window.close();
            return;
        }
        QTimer::singleShot(script.shotPath.isEmpty() ? 0 : kDrawDelayMs, &window, [&window] {
            if (!script.shotPath.isEmpty()) saveShot(window);
            pressButton(window, "applyButton");
        });
    });
    poll->start(kPollMs);
}

// How long the filter tab is given to show its first preview before the
// shot and Apply.
constexpr int kPreviewDelayMs = 3000;

void clickAt(QWidget* widget, QPoint at) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
}

// The visible slider of that name, or null.
QSlider* visibleSlider(QMainWindow& window, const char* name) {
    for (QSlider* slider : window.findChildren<QSlider*>(QLatin1String(name))) {
        if (slider->isVisible()) return slider;
    }
    return nullptr;
}

// Clicks the "Noise Filter Settings" tab, moves the luminance noise
// reduction slider to its minimum with the Home key, lets the preview
// follow, then takes the shot and applies.
void filterSettingsThenApply(QMainWindow& window) {
    auto* tabs = window.findChild<QTabWidget*>("modeTabs");
    if (tabs == nullptr || tabs->count() < 2 || !tabs->isTabEnabled(1)) {
        std::fprintf(stderr, "lumora-host: the filter tab cannot be opened; closing the window\n");
        window.close();
        return;
    }
    clickAt(tabs->tabBar(), tabs->tabBar()->tabRect(1).center());
    QSlider* slider = visibleSlider(window, "luminanceNRASlider");
    if (slider == nullptr) slider = visibleSlider(window, "ch1NRASlider");
    if (slider == nullptr) {
        std::fprintf(stderr, "lumora-host: no luminance slider is shown; closing the window\n");
        window.close();
        return;
    }
    slider->setFocus(Qt::OtherFocusReason);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(slider, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(slider, &release);
    QTimer::singleShot(kPreviewDelayMs, &window, [&window] {
        if (!script.shotPath.isEmpty()) saveShot(window);
        pressButton(window, "applyButton");
    });
}

void act(QMainWindow& window) {
    if (script.action == WindowAction::autoProfileApply) {
        autoProfileThenApply(window);
        return;
    }
    if (script.action == WindowAction::filterSettingsApply) {
        filterSettingsThenApply(window);
        return;
    }
    if (!script.shotPath.isEmpty()) saveShot(window);
    switch (script.action) {
        case WindowAction::apply:
            pressButton(window, "applyButton");
            break;
        case WindowAction::cancel:
            pressButton(window, "cancelButton");
            break;
        case WindowAction::close:
        case WindowAction::autoProfileApply:
        case WindowAction::filterSettingsApply:
            window.close();
            break;
    }
}

// The answer a user who goes on gives: Yes (or OK), else the default.
QAbstractButton* goingOnButton(QMessageBox& box) {
    for (QMessageBox::ButtonRole role : {QMessageBox::YesRole, QMessageBox::AcceptRole}) {
        for (QAbstractButton* button : box.buttons()) {
            if (box.buttonRole(button) == role) return button;
        }
    }
    return box.defaultButton();
}

// Questions may come at any time, even before the window shows (the
// Standard-mode question on loading the settings): each is answered going
// on, and printed for the log.
void answer(QMessageBox* box) {
    QTimer::singleShot(0, box, [box] {
        std::fprintf(stderr, "lumora-host: answered: %s\n", box->text().toLocal8Bit().constData());
        QAbstractButton* button = goingOnButton(*box);
        if (button != nullptr) {
            button->click();
        } else {
            box->accept();
        }
    });
}

// Ends the tool when the window is still open long after the script should
// have closed it: something waits for an answer that the script cannot give.
void startWatchdog(QCoreApplication& application) {
    auto* watchdog = new QTimer(&application);
    watchdog->setSingleShot(true);
    QObject::connect(watchdog, &QTimer::timeout, [] {
        failToolAtOnce("the window script did not finish within " +
                       std::to_string(script.timeoutMs / 1000) + " seconds; giving up");
    });
    watchdog->start(script.timeoutMs);
}

// Runs the script once the configuration window has first been shown.
class WindowWatcher final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box != nullptr && event->type() == QEvent::Show) {
            answer(box);
            return false;
        }
        auto* window = qobject_cast<QMainWindow*>(watched);
        if (!acted_ && event->type() == QEvent::Show && window != nullptr &&
            window->objectName() == QLatin1String("filtrationTaskEditorForm")) {
            acted_ = true;
            // The title tells which CPU threads and GPUs the window's filter uses.
            std::fprintf(stderr, "lumora-host: window: %s\n",
                         window->windowTitle().toLocal8Bit().constData());
            std::fprintf(stderr, "lumora-host: window on the platform %s\n",
                         QGuiApplication::platformName().toLocal8Bit().constData());
            const bool drawFirst =
                !script.shotPath.isEmpty() && script.action != WindowAction::autoProfileApply;
            const int delay = drawFirst ? kDrawDelayMs : 0;
            QTimer::singleShot(delay, window, [window] { act(*window); });
        }
        return false;
    }

private:
    bool acted_ = false;
};

// Qt calls this from the constructor of every application the library makes.
void watchNewApplication() {
    QCoreApplication* application = QCoreApplication::instance();
    application->installEventFilter(new WindowWatcher(application));
    startWatchdog(*application);
}

}  // namespace

bool installConfigureWindowScript(std::string& error) {
    const QByteArray action = qgetenv("LUMORA_HOST_WINDOW_ACTION");
    if (action.isEmpty()) return true;
    if (action == "apply") {
        script.action = WindowAction::apply;
    } else if (action == "cancel") {
        script.action = WindowAction::cancel;
    } else if (action == "close") {
        script.action = WindowAction::close;
    } else if (action == "auto-profile-apply") {
        script.action = WindowAction::autoProfileApply;
    } else if (action == "filter-settings-apply") {
        script.action = WindowAction::filterSettingsApply;
    } else {
        error =
            "LUMORA_HOST_WINDOW_ACTION is apply, cancel, close, auto-profile-apply or "
            "filter-settings-apply";
        return false;
    }
    script.shotPath = QString::fromLocal8Bit(qgetenv("LUMORA_HOST_WINDOW_SHOT"));
    const QByteArray seconds = qgetenv("LUMORA_HOST_WINDOW_SECONDS");
    if (!seconds.isNull()) {
        const std::optional<int64_t> limit = wholeNumberIn(
            seconds.toStdString(), 1, kScriptTimeoutMs / 1000, "LUMORA_HOST_WINDOW_SECONDS", error);
        if (!limit) return false;
        script.timeoutMs = int(*limit) * 1000;
    }
    qAddPreRoutine(&watchNewApplication);
    return true;
}

}  // namespace lumora
