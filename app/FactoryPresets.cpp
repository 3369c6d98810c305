#include "app/FactoryPresets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <string>
#include <vector>

#include "app/TextHelpers.h"
#include "engine/foundation/FileWriter.h"
#include "profiles/PresetFolderScan.h"

namespace lumora {

void copyFactoryPresets(const QString& initDir, const QString& presetDir) {
    // Without an installation folder the source would be "/Presets/" at the
    // root of the file system.
    if (initDir.isEmpty()) return;
    const QString source = initDir + QStringLiteral("/Presets/");
    std::vector<std::string> files;
    scanPresetFolder(&files, toNativeStdString(source), "*.lfp", true);

    const QString targetRoot = removeTrailingSlash(presetDir) + QLatin1Char('/');
    for (const std::string& file : files) {
        const QString path = QDir::fromNativeSeparators(toQString(file));
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QString sub = path.left(slash).mid(source.size());
        const QString target = targetRoot + sub;
        if (!QDir().mkpath(target)) continue;
        // An existing preset stays the user's; a new one appears whole.
        const QString copy = QDir(target).filePath(path.mid(slash + 1));
        QFile original(path);
        if (QFileInfo::exists(copy) || !original.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = original.readAll();
        writeWholeFile(QFile::encodeName(copy).toStdString(), bytes.constData(),
                       size_t(bytes.size()));
    }
}

}  // namespace lumora
