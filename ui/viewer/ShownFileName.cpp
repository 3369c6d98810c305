#include "ui/viewer/ShownFileName.h"

namespace lumora {

namespace {

int nameStart(const QString& path) {
    return path.lastIndexOf(QLatin1Char('/')) + 1;
}

}  // namespace

QString pathWithoutOwnExtension(const QString& path, const QString& extension) {
    if (extension.isEmpty()) return path;
    const QString ending = QLatin1Char('.') + extension;
    const int nameLength = path.size() - nameStart(path);
    // A name that is only the ending (".lfp") has no other part to show.
    if (nameLength <= ending.size() || !path.endsWith(ending, Qt::CaseInsensitive)) return path;
    return path.left(path.size() - ending.size());
}

QString shownFileName(const QString& path, const QString& extension) {
    const QString name = path.mid(nameStart(path));
    return pathWithoutOwnExtension(name, extension);
}

}  // namespace lumora
