#include "app/SettingsHelpers.h"

#include <QDir>
#include <QSettings>

#include "app/SettingsCommit.h"
#include "app/SettingsValues.h"

namespace lumora {

namespace {

// The value goes to the file at once: no change waits in the store for a
// sync of Qt's own, which would not ask whether the file may be written.
bool writeValue(QSettings& store, const QString& key, const QVariant& value) {
    if (!storeTakesValues(store)) return false;
    store.setValue(key, value);
    syncSettingsStore(store);
    return true;
}

}  // namespace

int readIntSetting(QSettings& store, const QString& key, int defaultValue, bool* found) {
    if (found != nullptr) *found = false;
    if (!store.contains(key)) return defaultValue;
    const QVariant stored = store.value(key);
    bool converted = false;
    // A list or a value of another type may still convert; only a single text,
    // number or flag is an integer setting.
    const QVariant::Type type = stored.type();
    const bool plain = type == QVariant::String || type == QVariant::Int ||
                       type == QVariant::UInt || type == QVariant::LongLong ||
                       type == QVariant::ULongLong || type == QVariant::Bool;
    const int value = plain ? stored.toInt(&converted) : 0;
    if (found != nullptr) *found = converted;
    return converted ? value : defaultValue;
}

int readIntSetting(QSettings& store, const QString& key, int defaultValue, int first, int last,
                   bool* found) {
    bool present = false;
    const int value = readIntSetting(store, key, defaultValue, &present);
    const bool inRange = present && value >= first && value <= last;
    if (found != nullptr) *found = inRange;
    return inRange ? value : defaultValue;
}

bool readBoolSetting(QSettings& store, const QString& key, bool defaultValue, bool* found) {
    return readIntSetting(store, key, defaultValue ? 1 : 0, 0, 1, found) == 1;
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

void readStoreAfresh(QSettings& store) {
    syncSettingsStore(store);
}

bool writeIntSetting(QSettings& store, const QString& key, int value) {
    return writeValue(store, key, value);
}

bool writeBoolSetting(QSettings& store, const QString& key, bool value) {
    return writeValue(store, key, storedFlag(value));
}

bool writeStringSetting(QSettings& store, const QString& key, const QString& text) {
    return writeValue(store, key, text);
}

bool writePathSetting(QSettings& store, const QString& key, const QString& path) {
    return writeValue(store, key, storedPath(path));
}

}  // namespace lumora
