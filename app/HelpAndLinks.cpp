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

struct DocumentEntry {
    const char* fileName;
    const char* shownName;  // as an error names it
};

// In the order of InstalledDocument.
const DocumentEntry kDocuments[] = {
    {"Lumora.pdf", "Help file"},
    {"ReadMe.txt", "Read Me file"},
    {"WhatsNew.txt", "What's New file"},
};

const DocumentEntry& entryOf(InstalledDocument document) {
    return kDocuments[int(document)];
}

// Where checkHelpFile noted each document and whether it was there; the
// user guide's are the process-wide helpFilePath and helpFilePresent.
QString& notedPath(InstalledDocument document) {
    static QString textFiles[2];
    return document == InstalledDocument::userGuide ? helpFilePath : textFiles[int(document) - 1];
}

uint8_t& notedPresence(InstalledDocument document) {
    static uint8_t textFiles[2] = {};
    return document == InstalledDocument::userGuide ? helpFilePresent
                                                    : textFiles[int(document) - 1];
}

const InstalledDocument kEveryDocument[] = {InstalledDocument::userGuide, InstalledDocument::readMe,
                                            InstalledDocument::whatsNew};

QString installedFile(const char* name) {
    const QString initDir = applicationPaths != nullptr ? applicationPaths->initDir : QString();
    return initDir + QLatin1Char('/') + QLatin1String(name);
}

void openFileWithSystem(const QString& path) {
    openUrlExternally(QUrl::fromLocalFile(path));
}

}  // namespace

void checkHelpFile() {
    for (const InstalledDocument document : kEveryDocument) {
        notedPath(document) = installedFile(entryOf(document).fileName);
        notedPresence(document) = QFileInfo(notedPath(document)).isFile() ? 1 : 0;
    }
}

void forgetInstalledDocuments() {
    for (const InstalledDocument document : kEveryDocument) notedPresence(document) = 0;
}

bool installedDocumentPresent(InstalledDocument document) {
    return notedPresence(document) != 0;
}

QString installedDocumentPath(InstalledDocument document) {
    const QString& noted = notedPath(document);
    // Before checkHelpFile has run: where it would look.
    return noted.isEmpty() ? installedFile(entryOf(document).fileName) : noted;
}

void openInstalledDocument(InstalledDocument document) {
    const QString path = installedDocumentPath(document);
    // Looked for again: a file gone since start-up is not handed over.
    if (installedDocumentPresent(document) && QFileInfo(path).isFile()) {
        openFileWithSystem(path);
        return;
    }
    showError(QLatin1String(entryOf(document).shownName) + QStringLiteral(" is missing:\n ") +
              path + QStringLiteral("\n\nRe-installing Lumora may help to resolve this issue."));
}

void openHelpFile(int) {
    openInstalledDocument(InstalledDocument::userGuide);
}

void openLocalFile(const char* path) {
    openFileWithSystem(QString::fromLocal8Bit(path));
}

void openReadMe() {
    openInstalledDocument(InstalledDocument::readMe);
}

void openWhatsNew() {
    openInstalledDocument(InstalledDocument::whatsNew);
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
