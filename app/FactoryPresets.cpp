#include "app/FactoryPresets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <string>
#include <vector>

#include "app/TextHelpers.h"
#include "engine/foundation/FileWriter.h"
#include "profiles/MemFile.h"
#include "profiles/PresetFile.h"
#include "profiles/PresetFolderScan.h"
#include "profiles/StandardAllocator.h"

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
        // An existing preset stays the user's; a new one appears whole. A
        // preset is read as the Load dialog reads one: only a regular file
        // no longer than a preset may be.
        const QString copy = QDir(target).filePath(path.mid(slash + 1));
        MemFile original(&standardAllocator);
        if (QFileInfo::exists(copy) ||
            original.loadFile(QFile::encodeName(path).constData(), kPresetFileSizeLimit) !=
                FileLoadResult::loaded)
            continue;
        writeWholeFile(QFile::encodeName(copy).toStdString(), original.data(),
                       size_t(original.size()));
    }
}

}  // namespace lumora
