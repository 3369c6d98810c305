/*
 * Records a file's two times and its size, and compares stamps field by field, so that a
 * difference in one field tells two versions apart.
 */
#include "app/FileStamp.h"

#include <QFileInfo>

namespace lumora {

FileStamp FileStamp::ofFile(const QString& path) {
    FileStamp stamp;
    if (path.isEmpty()) return stamp;
    const QFileInfo info(path);
    if (!info.exists()) return stamp;
    stamp.created = info.birthTime();
    stamp.lastModified = info.lastModified();
    stamp.size = info.size();
    return stamp;
}

bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.created == b.created && a.lastModified == b.lastModified && a.size == b.size;
}

}  // namespace lumora
