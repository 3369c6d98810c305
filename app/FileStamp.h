#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace lumora {

// Identifies one version of a file: creation time, last-modification time
// and size. The empty stamp has null times and size 0 (also what a missing
// file gives).
struct FileStamp {
    QDateTime created;
    QDateTime lastModified;
    int64_t size = 0;

    static FileStamp ofFile(const QString& path);
};

bool operator==(const FileStamp& a, const FileStamp& b);
inline bool operator!=(const FileStamp& a, const FileStamp& b) {
    return !(a == b);
}

}  // namespace lumora
