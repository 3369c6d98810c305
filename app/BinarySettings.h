#pragma once

#include <QString>

class QSettings;

namespace lumora {

// Raw binary values (window geometry records) kept in a small store of their
// own beside a settings store's file. The store's file stands for its key:
// it must exist (something was written to the store) before binary values
// can be read or written. The binary store is opened through the
// settings-file door (app/SettingsFile.h) like the store itself.

// The binary store's file beside the store's file; empty when the store
// keeps no file of its own yet, or its file is refused
// (syncSettingsStore).
QString binarySettingsPath(QSettings& store);

// -1 when the store has no file or the value does not fit into size bytes;
// 0 when the value does not exist; else the number of bytes copied.
int readBinarySetting(QSettings& store, const QString& name, void* buffer, int size);

// False when the store has no file yet or the value cannot be written.
bool writeBinarySetting(QSettings& store, const QString& name, const void* data, int size);

}  // namespace lumora
