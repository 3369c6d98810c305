/*
 * Keeps raw byte values in an INI file beside a settings store's own file. Reading and writing
 * both get that file's name from binarySettingsPath, which syncs the main store first, so that
 * values still held in memory can bring its file into being; an empty name ends either call.
 */
#include "app/BinarySettings.h"

#include <QFileInfo>
#include <QSettings>
#include <cstring>
#include <memory>

#include "app/SettingsCommit.h"
#include "app/SettingsFile.h"

namespace lumora {

namespace {

const char kBinaryStoreSuffix[] = ".binary.conf";

}  // namespace

QString binarySettingsPath(QSettings& store) {
    // A store whose file is refused keeps no file, nor anything beside it.
    if (!syncSettingsStore(store).isEmpty()) return QString();
    const QFileInfo file(store.fileName());
    if (store.fileName().isEmpty() || !file.exists()) return QString();
    // completeBaseName drops only the last suffix: Lumora.conf leads to Lumora.binary.conf in the
    // same folder.
    return file.absolutePath() + QLatin1Char('/') + file.completeBaseName() +
           QLatin1String(kBinaryStoreSuffix);
}

int readBinarySetting(QSettings& store, const QString& name, void* buffer, int size) {
    const QString path = binarySettingsPath(store);
    if (path.isEmpty()) return -1;
    if (!QFileInfo::exists(path)) return 0;
    const std::unique_ptr<QSettings> binary = openSettingsFile(path, QSettings::IniFormat);
    if (!passedOverReason(*binary).isEmpty() || binary->status() != QSettings::NoError) return -1;
    if (!binary->contains(name)) return 0;
    const QByteArray bytes = binary->value(name).toByteArray();
    // Tested before copying, so the buffer never receives part of a value that is too long.
    if (bytes.size() > size) return -1;
    if (!bytes.isEmpty()) std::memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    return bytes.size();
}

bool writeBinarySetting(QSettings& store, const QString& name, const void* data, int size) {
    const QString path = binarySettingsPath(store);
    if (path.isEmpty() || size < 0 || !refusedSettingsFile(path).isEmpty()) return false;
    const std::unique_ptr<QSettings> binary = openSettingsFile(path, QSettings::IniFormat);
    if (!storeTakesValues(*binary)) return false;
    binary->setValue(name, QByteArray(static_cast<const char*>(data), size));
    // setValue alone does not show whether the file could be written, so success is judged after
    // the sync.
    return syncSettingsStore(*binary).isEmpty() && binary->status() == QSettings::NoError;
}

}  // namespace lumora
