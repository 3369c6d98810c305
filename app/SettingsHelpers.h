#pragma once

#include <QString>

class QSettings;

namespace lumora {

// Typed access to a settings store. Booleans are stored as the integers 0
// and 1, paths with native separators (read back with '/'). Reads fall back
// to their default; writes report false when the store cannot be written
// (storeTakesValues), and go to the file at once.

// The stored value as an integer. An absent key, or a value that is no
// integer (text, a list, a value of another type), gives the default with
// *found false, so that what is shown and used is the default.
int readIntSetting(QSettings& store, const QString& key, int defaultValue, bool* found = nullptr);
// As above; a value outside first..last is damaged and gives the default.
int readIntSetting(QSettings& store, const QString& key, int defaultValue, int first, int last,
                   bool* found = nullptr);
// Stored 0 or 1; any other present value gives the default with *found false.
bool readBoolSetting(QSettings& store, const QString& key, bool defaultValue,
                     bool* found = nullptr);
QString readStringSetting(QSettings& store, const QString& key, const QString& defaultValue);
QString readPathSetting(QSettings& store, const QString& key, const QString& defaultValue);

// Reads the store's file again, so that values another process wrote since
// are seen (changes of this process not yet written go out first), where
// the file may be read and written (syncSettingsStore).
void readStoreAfresh(QSettings& store);

bool writeIntSetting(QSettings& store, const QString& key, int value);
bool writeBoolSetting(QSettings& store, const QString& key, bool value);
bool writeStringSetting(QSettings& store, const QString& key, const QString& text);
bool writePathSetting(QSettings& store, const QString& key, const QString& path);

}  // namespace lumora
