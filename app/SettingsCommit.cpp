#include "app/SettingsCommit.h"

#include <sys/stat.h>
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
#include "engine/foundation/RegularFile.h"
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

// Qt's lock beside a store: it opens it by name, links followed, and
// reads the one it finds there.
QString lockFileRefusal(const QString& fileName) {
    const QString lock = fileName + QStringLiteral(".lock");
    struct stat info {};
    if (::lstat(QFile::encodeName(lock).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return QString();
    return QStringLiteral("its lock file ") + QDir::toNativeSeparators(lock) +
           QStringLiteral(" is ") + QLatin1String(fileKindName(info.st_mode)) +
           (S_ISDIR(info.st_mode) ? QString() : QStringLiteral(", not a regular file"));
}

// A reason about the binary store beside a store names it: the message
// names the store's own file.
QString besideStoreReason(const QString& binaryPath, const QString& reason) {
    if (reason.isEmpty()) return reason;
    return QDir::toNativeSeparators(binaryPath) + QStringLiteral(": ") + reason;
}

}  // namespace

QString refusedSettingsFile(const QString& fileName) {
    if (fileName.isEmpty()) return QString();
    const std::string path = QFile::encodeName(fileName).toStdString();
    std::string reason = refusedLinkReason(path);
    if (reason.empty()) reason = unreplaceableFileReason(path);
    if (!reason.empty()) return QString::fromLocal8Bit(reason.c_str());
    return lockFileRefusal(fileName);
}

bool storeTakesValues(QSettings& store) {
    return passedOverReason(store).isEmpty() && refusedSettingsFile(store.fileName()).isEmpty() &&
           store.isWritable();
}

QString syncSettingsStore(QSettings& store) {
    QString reason = passedOverReason(store);
    if (reason.isEmpty()) reason = refusedSettingsFile(store.fileName());
    if (reason.isEmpty()) store.sync();
    QCoreApplication::removePostedEvents(&store, QEvent::UpdateRequest);
    return reason;
}

QString settingsWriteProblem(QSettings& store, bool besideWritten) {
    // A file passed over at its opening keeps nothing; its reason is why.
    QString reason = syncSettingsStore(store);
    if (!reason.isEmpty()) return reason;
    const QString fileName = store.fileName();
    const QString folder = QFileInfo(fileName).absolutePath();
    const QString binary = binarySettingsPath(store);
    reason = besideStoreReason(binary, refusedSettingsFile(binary));
    // A read-only file in a writable folder leaves the store unwritable, so
    // that it drops the values without an error: the file itself says why.
    if (reason.isEmpty()) reason = unwritableReason(fileName);
    if (reason.isEmpty()) reason = unwritableFolderReason(folder);
    if (reason.isEmpty()) reason = besideStoreReason(binary, unwritableReason(binary));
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
