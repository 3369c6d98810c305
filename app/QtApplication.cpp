#include "app/QtApplication.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QStyle>
#include <QTranslator>

#include "app/LumoraOptions.h"
#include "ui/viewer/ApplicationStylist.h"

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
    // The host application's own look, restored at release.
    QStyle* hostStyle = nullptr;
    QString hostStyleSheet;
    QIcon hostWindowIcon;
};

QtSession session;

QApplication* createApplication() {
    // QApplication keeps a reference to argc for its whole life.
    static int argc = 0;
    static char* argv[] = {nullptr};
    auto* application = new QApplication(argc, argv);
    QApplication::setAttribute(Qt::AA_NativeWindows);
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

void ensureQApplication() {
    if (session.active) return;
    QApplication* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (QCoreApplication::instance() != nullptr && application == nullptr) return;  // no widgets
    if (application == nullptr) {
        application = session.ownApplication = createApplication();
    } else {
        setHostLookAside(application);
    }
    session.application = application;
    session.active = true;

    session.stylist = new ApplicationStylist(application);
    if (lumoraOptions != nullptr) lumoraOptions->applyTheme();

    session.translator = new QTranslator(application);
    session.translator->load(QStringLiteral(":/translations/lm_en"));
    QCoreApplication::installTranslator(session.translator);

    QApplication::setWindowIcon(windowIcon());
}

void releaseQApplication() {
    if (!session.active) return;
    session.stylist->applyNormalTheme();
    if (session.ownApplication != nullptr) {
        // The stylist and the translator are its children.
        delete session.ownApplication;
    } else {
        QCoreApplication::removeTranslator(session.translator);
        delete session.translator;
        delete session.stylist;
        restoreHostLook(session.application);
    }
    session = QtSession();
}

}  // namespace lumora
