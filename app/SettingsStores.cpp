#include "app/SettingsStores.h"

#include <QSettings>

namespace lumora {

const char kOrganisationName[] = "Korvane";
const char kApplicationName[] = "Lumora AVX 64";

QSettings* userSettings = nullptr;
QSettings* machineSettings = nullptr;

void createSettingsStores() {
    userSettings = new QSettings(QSettings::NativeFormat, QSettings::UserScope,
                                 QLatin1String(kOrganisationName), QLatin1String(kApplicationName));
    machineSettings =
        new QSettings(QSettings::NativeFormat, QSettings::SystemScope,
                      QLatin1String(kOrganisationName), QLatin1String(kApplicationName));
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
