#include "app/QtApplication.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QStyle>
#include <QThread>
#include <QTranslator>
#include <atomic>
#include <string>

#include "app/BuiltInTranslation.h"
#include "app/LumoraOptions.h"
#include "app/QtPlatformWalk.h"
#include "platform/FatalMessageBox.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/DialogHooks.h"
#include "ui/viewer/MessageBoxFitter.h"
#include "ui/viewer/TabKeyMovesFocus.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {

namespace {

const int kWindowIconSizes[] = {16, 32, 48, 64, 128, 256};

// What a session with the Qt application changed, so that release can undo
// exactly that.
struct QtSession {
    bool active = false;
    QApplication* ownApplication = nullptr;  // null when the host's is used
    QApplication* application = nullptr;
    ApplicationStylist* stylist = nullptr;
    QTranslator* translator = nullptr;
    MessageBoxFitter* messageBoxFitter = nullptr;
    TabKeyMovesFocus* tabKeyMovesFocus = nullptr;
    // The host application's own look, restored at release.
    QStyle* hostStyle = nullptr;
    QString hostStyleSheet;
    QIcon hostWindowIcon;
};

QtSession session;

// The fatal-error handler in force before the session; fatal errors raised
// off the user-interface thread still go there, since a Qt box can only be
// shown on that thread.
std::atomic<FatalMessageBoxHandler> handlerBeforeSession{nullptr};

void showFatalMessageInQt(const char* caption, const char* text) {
    const QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread()) {
        if (FatalMessageBoxHandler previous = handlerBeforeSession.load()) previous(caption, text);
        return;
    }
    MessageBoxRequest request;
    request.icon = QMessageBox::Critical;
    request.caption = QString::fromLocal8Bit(caption);
    request.text = QString::fromLocal8Bit(text);
    runMessageBox(request);
}

QApplication* createApplication() {
    // QApplication keeps a reference to argc for its whole life.
    static int argc = 0;
    static char* argv[] = {nullptr};
    auto* application = new QApplication(argc, argv);
    QApplication::setAttribute(Qt::AA_NativeWindows);
    // Our own application has no look of its own yet: the forms' sizes are
    // laid out for this font.
    QApplication::setFont(defaultApplicationFont());
    return application;
}

// Keeps the host's style alive while the stylist's style is installed:
// QApplication deletes a replaced style only while it is its child.
void setHostLookAside(QApplication* application) {
    session.hostStyleSheet = application->styleSheet();
    if (!session.hostStyleSheet.isEmpty()) application->setStyleSheet(QString());
    session.hostStyle = QApplication::style();
    session.hostStyle->setParent(nullptr);
    session.hostWindowIcon = QApplication::windowIcon();
}

void restoreHostLook(QApplication* application) {
    QApplication::setStyle(session.hostStyle);
    if (!session.hostStyleSheet.isEmpty()) application->setStyleSheet(session.hostStyleSheet);
    QApplication::setWindowIcon(session.hostWindowIcon);
}

QIcon windowIcon() {
    QIcon icon;
    for (int size : kWindowIconSizes) {
        const QString side = QStringLiteral("%1").arg(size, 3, 10, QLatin1Char('0'));
        const QString file = QStringLiteral(":/new/prefix1/%1x%1.png").arg(side);
        if (QFile::exists(file)) icon.addFile(file, QSize(), QIcon::Normal, QIcon::Off);
    }
    return icon;
}

}  // namespace

DisplayProblem qApplicationProblem() {
    if (QCoreApplication::instance() != nullptr) return DisplayProblem();
    return walkQtPlatforms(processEnvironment).problem;
}

bool ensureQApplication() {
    if (session.active) return true;
    QApplication* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (QCoreApplication::instance() != nullptr && application == nullptr)
        return true;  // no widgets
    if (application == nullptr) {
        // An X display the walk opened stays open until Qt has its own.
        const QtPlatformWalk walk = walkQtPlatforms(processEnvironment);
        if (!walk.problem.empty()) return false;
        application = session.ownApplication = createApplication();
    } else {
        setHostLookAside(application);
    }
    session.application = application;
    session.active = true;

    session.stylist = new ApplicationStylist(application);
    if (lumoraOptions != nullptr) lumoraOptions->applyTheme();

    session.translator = new BuiltInTranslation(application);
    QCoreApplication::installTranslator(session.translator);
    session.messageBoxFitter = new MessageBoxFitter(application);
    application->installEventFilter(session.messageBoxFitter);
    session.tabKeyMovesFocus = new TabKeyMovesFocus(application);
    application->installEventFilter(session.tabKeyMovesFocus);

    QApplication::setWindowIcon(windowIcon());
    // The default handler stands in for the instant between the two calls,
    // so that no fatal message from another thread is lost.
    handlerBeforeSession = setFatalMessageBoxHandler(nullptr);
    setFatalMessageBoxHandler(&showFatalMessageInQt);
    return true;
}

void releaseQApplication() {
    if (!session.active) return;
    setFatalMessageBoxHandler(handlerBeforeSession.load());
    session.stylist->applyNormalTheme();
    if (session.ownApplication != nullptr) {
        // The stylist, the translator and the two filters are its children.
        delete session.ownApplication;
    } else {
        QCoreApplication::removeTranslator(session.translator);
        delete session.translator;
        delete session.messageBoxFitter;
        delete session.tabKeyMovesFocus;
        delete session.stylist;
        restoreHostLook(session.application);
    }
    session = QtSession();
}

}  // namespace lumora
