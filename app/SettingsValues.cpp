#include "app/SettingsValues.h"

#include <QDir>
#include <QSettings>

#include "app/SettingsCommit.h"

namespace lumora {

namespace {

// One text for a value of any stored type, so that a value written as a
// number and read back as text compare equal.
QString textOf(const QVariant& value) {
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

}  // namespace

QVariant storedFlag(int flag) {
    return flag != 0 ? 1 : 0;
}

QVariant storedPath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

SettingsValues changedSettings(const SettingsValues& before, const SettingsValues& after) {
    SettingsValues changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const auto old = before.constFind(it.key());
        if (old == before.cend() || old.value() != it.value()) changed.insert(it.key(), it.value());
    }
    return changed;
}

bool writeSettingValues(QSettings& store, const SettingsValues& values) {
    if (!storeTakesValues(store)) return false;
    for (auto it = values.cbegin(); it != values.cend(); ++it) store.setValue(it.key(), it.value());
    return true;
}

SettingsValues storedTexts(QSettings& store, const QStringList& keys) {
    SettingsValues texts;
    for (const QString& key : keys) {
        if (store.contains(key)) texts.insert(key, textOf(store.value(key)));
    }
    return texts;
}

}  // namespace lumora
