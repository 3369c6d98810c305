#include "app/SettingsStores.h"

#include <QSettings>

#include "app/SettingsFile.h"

namespace lumora {

const char kOrganisationName[] = "Korvane";
const char kApplicationName[] = "Lumora AVX 64";

QSettings* userSettings = nullptr;
QSettings* machineSettings = nullptr;

namespace {

// The store's file within its configuration folder.
QString storeFileName() {
    return QLatin1String(kOrganisationName) + QLatin1Char('/') + QLatin1String(kApplicationName) +
           QStringLiteral(".conf");
}

}  // namespace

QString settingsStorePath(QSettings::Scope scope) {
    // A store of names no one uses says where its file would be; no such
    // file exists, so it reads nothing.
    const QString organisation = QStringLiteral(".lumora-settings-folder");
    const QString application = QStringLiteral("probe");
    const QSettings probe(QSettings::NativeFormat, scope, organisation, application);
    QString folder = probe.fileName();
    folder.chop(organisation.size() + application.size() + int(sizeof "/.conf") - 1);
    if (folder.isEmpty()) folder = QStringLiteral("/etc/xdg/");
    return folder + storeFileName();
}

QString settingsStorePathIn(const QString& configFolder) {
    return configFolder + QLatin1Char('/') + storeFileName();
}

void createSettingsStores() {
    // Each store reads its one file: with the fallbacks off, values were
    // only ever looked up there.
    userSettings = openSettingsFile(settingsStorePath(QSettings::UserScope)).release();
    machineSettings = openSettingsFile(settingsStorePath(QSettings::SystemScope)).release();
    userSettings->setFallbacksEnabled(false);
    machineSettings->setFallbacksEnabled(false);
}

void deleteSettingsStores() {
    delete userSettings;
    delete machineSettings;
    userSettings = nullptr;
    machineSettings = nullptr;
}

}  // namespace lumora
