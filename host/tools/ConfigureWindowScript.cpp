#include "host/tools/ConfigureWindowScript.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>

namespace lumora {

namespace {

enum class WindowAction { apply, cancel, close };

struct WindowScript {
    WindowAction action = WindowAction::close;
    QString shotPath;
};

// Set once, before the library makes its Qt application.
WindowScript script;

// The display needs a moment after the window shows to map and draw it.
constexpr int kDrawDelayMs = 700;

void saveShot(QMainWindow& window) {
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    QDir().mkpath(QFileInfo(script.shotPath).absolutePath());
    if (shot.isNull() || !shot.save(script.shotPath)) {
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

void act(QMainWindow& window) {
    if (!script.shotPath.isEmpty()) saveShot(window);
    switch (script.action) {
        case WindowAction::apply:
            pressButton(window, "applyButton");
            break;
        case WindowAction::cancel:
            pressButton(window, "cancelButton");
            break;
        case WindowAction::close:
            window.close();
            break;
    }
}

// Runs the script once the configuration window has first been shown.
class WindowWatcher final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QMainWindow*>(watched);
        if (!acted_ && event->type() == QEvent::Show && window != nullptr &&
            window->objectName() == QLatin1String("filtrationTaskEditorForm")) {
            acted_ = true;
            const int delay = script.shotPath.isEmpty() ? 0 : kDrawDelayMs;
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
    } else {
        error = "LUMORA_HOST_WINDOW_ACTION is apply, cancel or close";
        return false;
    }
    script.shotPath = QString::fromLocal8Bit(qgetenv("LUMORA_HOST_WINDOW_SHOT"));
    qAddPreRoutine(&watchNewApplication);
    return true;
}

}  // namespace lumora
