#pragma once

class QSettings;

namespace lumora {

// Names under which both settings stores keep their values.
extern const char kOrganisationName[];
extern const char kApplicationName[];

// The two process-wide settings stores: the user's own (written by this
// library) and the machine's (written by the installer, read only here).
// Both exist between start-up and shutdown and look keys up only in their
// own scope.
extern QSettings* userSettings;
extern QSettings* machineSettings;

void createSettingsStores();
void deleteSettingsStores();

}  // namespace lumora
