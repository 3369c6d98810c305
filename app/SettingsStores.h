#pragma once

#include <QSettings>
#include <QString>

namespace lumora {

// Names under which both settings stores keep their values.
extern const char kOrganisationName[];
extern const char kApplicationName[];

// The two process-wide settings stores: the user's own (written by this
// library) and the machine's (written by the installer, read only here).
// Both exist between start-up and shutdown, each on its one file, opened
// through the settings-file door (app/SettingsFile.h).
extern QSettings* userSettings;
extern QSettings* machineSettings;

void createSettingsStores();
void deleteSettingsStores();

// The file of this system's store of the scope ("Korvane/Lumora AVX
// 64.conf" in the user's or the machine's configuration folder), where
// QSettings keeps it (QSettings::setPath and the XDG folders included),
// found without reading any store.
QString settingsStorePath(QSettings::Scope scope);
// The same file in another configuration folder (as XDG_CONFIG_HOME names).
QString settingsStorePathIn(const QString& configFolder);

}  // namespace lumora
