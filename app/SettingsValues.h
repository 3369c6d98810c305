#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSettings;

namespace lumora {

// Settings as the store keeps them: each key with its value in the stored
// form (booleans as 0 and 1, paths with native separators).
using SettingsValues = QMap<QString, QVariant>;

// The stored forms: a flag as 0 or 1, a path with native separators.
QVariant storedFlag(int flag);
QVariant storedPath(const QString& path);

// The keys of `after` whose value differs from `before`'s (or that `before`
// lacks), with their values in `after`.
SettingsValues changedSettings(const SettingsValues& before, const SettingsValues& after);

// Sets every value into the store; false when the store cannot be written.
bool writeSettingValues(QSettings& store, const SettingsValues& values);

// The store's own texts of the keys present in it, as read: what another
// process may have written, whatever the values mean.
SettingsValues storedTexts(QSettings& store, const QStringList& keys);

}  // namespace lumora
