#include "app/SettingsHelpers.h"

#include <QDir>
#include <QSettings>

namespace lumora {

namespace {

bool writeValue(QSettings& store, const QString& key, const QVariant& value) {
    if (!store.isWritable()) return false;
    store.setValue(key, value);
    return true;
}

}  // namespace

int readIntSetting(QSettings& store, const QString& key, int defaultValue, bool* found) {
    if (found != nullptr) *found = false;
    if (!store.contains(key)) return defaultValue;
    bool converted = false;
    const int value = store.value(key).toInt(&converted);
    if (found != nullptr) *found = converted;
    return converted ? value : 0;
}

bool readBoolSetting(QSettings& store, const QString& key, bool defaultValue, bool* found) {
    const int value = readIntSetting(store, key, defaultValue ? 1 : 0, found);
    if (value == 0 || value == 1) return value == 1;
    if (found != nullptr) *found = false;
    return defaultValue;
}

QString readStringSetting(QSettings& store, const QString& key, const QString& defaultValue) {
    if (!store.contains(key)) return defaultValue;
    const QVariant value = store.value(key);
    return value.canConvert<QString>() ? value.toString() : defaultValue;
}

QString readPathSetting(QSettings& store, const QString& key, const QString& defaultValue) {
    return QDir::fromNativeSeparators(
        readStringSetting(store, key, QDir::toNativeSeparators(defaultValue)));
}

bool writeIntSetting(QSettings& store, const QString& key, int value) {
    return writeValue(store, key, value);
}

bool writeBoolSetting(QSettings& store, const QString& key, bool value) {
    return writeIntSetting(store, key, value ? 1 : 0);
}

bool writeStringSetting(QSettings& store, const QString& key, const QString& text) {
    return writeValue(store, key, text);
}

bool writePathSetting(QSettings& store, const QString& key, const QString& path) {
    return writeStringSetting(store, key, QDir::toNativeSeparators(path));
}

}  // namespace lumora
