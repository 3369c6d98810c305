#include "app/HelpAndLinks.h"

#include <QFileInfo>
#include <QUrl>

#include "app/ApplicationPaths.h"
#include "app/MakerContacts.h"
#include "app/MessageBoxes.h"
#include "ui/viewer/DialogHooks.h"

namespace lumora {

QString helpFilePath;
uint8_t helpFilePresent = 0;

namespace {

QString installedFile(const char* name) {
    const QString initDir = applicationPaths != nullptr ? applicationPaths->initDir : QString();
    return initDir + QLatin1Char('/') + QLatin1String(name);
}

void openFileWithSystem(const QString& path) {
    openUrlExternally(QUrl::fromLocalFile(path));
}

}  // namespace

void checkHelpFile() {
    helpFilePath = installedFile("Lumora.pdf");
    helpFilePresent = QFileInfo(helpFilePath).isFile() ? 1 : 0;
}

void openHelpFile(int) {
    if (helpFilePresent) {
        openFileWithSystem(helpFilePath);
        return;
    }
    showError(QStringLiteral("Help file is missing:\n ") + helpFilePath +
              QStringLiteral("\n\nRe-installing Lumora may help to resolve this issue."));
}

void openLocalFile(const char* path) {
    openFileWithSystem(QString::fromLocal8Bit(path));
}

void openReadMe() {
    openFileWithSystem(installedFile("ReadMe.txt"));
}

void openWhatsNew() {
    openFileWithSystem(installedFile("WhatsNew.txt"));
}

void openForumPage() {
    openUrlExternally(QUrl(QLatin1String(kMakerForumPage)));
}

void openSupportEmail() {
    openUrlExternally(QUrl(QStringLiteral("mailto:") + QLatin1String(kMakerSupportEmail)));
}

void openMakerWebPage(const QString& path) {
    openUrlExternally(QUrl(QLatin1String(kMakerWebSite) + path + QLatin1String(kMakerQueryTag)));
}

void openHomePage() {
    openMakerWebPage(QStringLiteral("/index.html"));
}

void openHowToPage() {
    openMakerWebPage(QStringLiteral("/howtos.html"));
}

void openBugReportPage() {
    openMakerWebPage(QStringLiteral("/brf.html"));
}

}  // namespace lumora
