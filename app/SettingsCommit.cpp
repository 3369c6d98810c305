#include "app/SettingsCommit.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <cerrno>
#include <cstring>

#include "app/BinarySettings.h"
#include "app/MessageBoxes.h"
#include "app/SettingsFile.h"
#include "app/SettingsHelpers.h"
#include "engine/foundation/WriteDestination.h"

namespace lumora {

namespace {

QString translated(const char* text) {
    return QCoreApplication::translate("SettingsCommit", text);
}

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The reason a file cannot be written; empty when it can (or is absent).
QString unwritableReason(const QString& path, int mode = W_OK) {
    if (path.isEmpty() || !QFileInfo::exists(path)) return QString();
    if (::access(QFile::encodeName(path).constData(), mode) == 0) return QString();
    return systemReason(errno);
}

// A folder not made yet is made in the nearest folder above it that exists.
QString unwritableFolderReason(QString folder) {
    while (!QFileInfo::exists(folder) && QFileInfo(folder).absolutePath() != folder)
        folder = QFileInfo(folder).absolutePath();
    return unwritableReason(folder, W_OK | X_OK);
}

// A store that reports an error although file and folder may be written:
// a full disk, or whatever else refused the bytes.
QString writeErrorReason(const QString& folder) {
    struct statvfs disk {};
    const bool full = ::statvfs(QFile::encodeName(folder).constData(), &disk) == 0 &&
                      (disk.f_bavail == 0 || disk.f_favail == 0);
    return systemReason(full ? ENOSPC : EIO);
}

}  // namespace

QString refusedSettingsLink(const QString& fileName) {
    if (fileName.isEmpty()) return QString();
    return QString::fromLocal8Bit(
        refusedLinkReason(QFile::encodeName(fileName).toStdString()).c_str());
}

bool storeTakesValues(QSettings& store) {
    return store.isWritable() && refusedSettingsLink(store.fileName()).isEmpty();
}

QString settingsWriteProblem(QSettings& store, bool besideWritten) {
    // A file passed over at its opening keeps nothing; its reason is why.
    if (const QString passedOver = passedOverReason(store); !passedOver.isEmpty())
        return passedOver;
    store.sync();
    const QString fileName = store.fileName();
    const QString folder = QFileInfo(fileName).absolutePath();
    QString reason = refusedSettingsLink(fileName);
    if (reason.isEmpty()) reason = refusedSettingsLink(binarySettingsPath(store));
    // A read-only file in a writable folder leaves the store unwritable, so
    // that it drops the values without an error: the file itself says why.
    if (reason.isEmpty()) reason = unwritableReason(fileName);
    if (reason.isEmpty()) reason = unwritableFolderReason(folder);
    if (reason.isEmpty()) reason = unwritableReason(binarySettingsPath(store));
    if (!reason.isEmpty()) return reason;
    if (store.status() != QSettings::NoError || !store.isWritable() || !besideWritten)
        return writeErrorReason(folder);
    return QString();
}

QString settingsNotKeptMessage(const QString& fileName, const QString& reason,
                               const QString& whatIsLost) {
    return translated("Lumora cannot write its settings file:") + QLatin1Char('\n') +
           QDir::toNativeSeparators(fileName) + QLatin1Char('\n') + reason +
           QStringLiteral("\n\n") + whatIsLost + translated(" will not be kept.");
}

bool commitSettings(QSettings& store, const QString& whatIsLost, bool besideWritten) {
    const QString reason = settingsWriteProblem(store, besideWritten);
    if (reason.isEmpty()) return true;
    showError(settingsNotKeptMessage(settingsFileName(store), reason, whatIsLost));
    return false;
}

bool commitChangedSettings(QSettings& store, const SettingsValues& changes,
                           const QString& whatIsLost, bool besideWritten) {
    if (changes.isEmpty() && besideWritten) return true;
    readStoreAfresh(store);
    writeSettingValues(store, changes);
    return commitSettings(store, whatIsLost, besideWritten);
}

}  // namespace lumora
