#include "app/SettingsFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/RegularFile.h"

namespace lumora {

namespace {

const char kFileProperty[] = "lumoraSettingsFile";
const char kPassedOverProperty[] = "lumoraSettingsPassedOver";

// A passed-over store keeps its values under /dev/null, where no one can
// ever read or make a file.
QString standInFor(const QString& path) {
    return QStringLiteral("/dev/null/") + QFileInfo(path).fileName();
}

// Once per file and process: every store opened on it says the same.
void warnPassedOver(const QString& path, const QString& reason) {
    static std::mutex mutex;
    static QSet<QString> warned;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (warned.contains(path)) return;
        warned.insert(path);
    }
    const QString line = QStringLiteral("Warning: the settings file ") + path +
                         QStringLiteral(" is passed over: ") + reason +
                         QStringLiteral("; the settings in it are neither read nor kept.");
    logError(line.toLocal8Bit().constData());
}

}  // namespace

QString settingsFileProblem(const QString& path) {
    std::string reason;
    const int descriptor = openRegularFile(QFile::encodeName(path).toStdString(), reason);
    if (descriptor < 0) {
        // Nothing stands there yet.
        if (reason == std::strerror(ENOENT)) return QString();
        return QString::fromLocal8Bit(reason.c_str());
    }
    struct stat info {};
    const bool measured = ::fstat(descriptor, &info) == 0;
    const int error = errno;
    ::close(descriptor);
    if (!measured) return QString::fromLocal8Bit(std::strerror(error));
    if (info.st_size <= kSettingsFileSizeLimit) return QString();
    return QStringLiteral("it is %1 bytes long; a settings file is at most %2 bytes")
        .arg(qint64(info.st_size))
        .arg(kSettingsFileSizeLimit);
}

std::unique_ptr<QSettings> openSettingsFile(const QString& path, QSettings::Format format) {
    const QString problem = settingsFileProblem(path);
    auto store = std::make_unique<QSettings>(problem.isEmpty() ? path : standInFor(path), format);
    store->setProperty(kFileProperty, path);
    if (!problem.isEmpty()) {
        store->setProperty(kPassedOverProperty, problem);
        warnPassedOver(path, problem);
    }
    return store;
}

QString settingsFileName(const QSettings& store) {
    const QVariant file = store.property(kFileProperty);
    return file.isValid() ? file.toString() : store.fileName();
}

QString passedOverReason(const QSettings& store) {
    return store.property(kPassedOverProperty).toString();
}

}  // namespace lumora
