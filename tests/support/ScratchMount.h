#pragma once

#include <sys/mount.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>

namespace lumora {
namespace testing_support {

// A small file system of its own at a path: read-only, full, or a file
// bound over another, which makes the target busy. The read-only and full
// kinds hold the seed files (name below the path, bytes) before they turn
// read-only or full. Needs the right to mount; mounted() is false where it
// is missing.
class ScratchMount {
public:
    enum class Kind { readOnly, full, busyFile };
    using Files = QMap<QString, QByteArray>;

    ScratchMount(const QString& path, Kind kind, const Files& seed = {{"old.dnp", "old"}})
        : path_(QFile::encodeName(path)) {
        if (kind == Kind::busyFile) {
            QFile(path).open(QIODevice::WriteOnly);
            const QByteArray source = path_ + ".source";
            QFile(QFile::decodeName(source)).open(QIODevice::WriteOnly);
            mounted_ =
                ::mount(source.constData(), path_.constData(), nullptr, MS_BIND, nullptr) == 0;
            return;
        }
        QDir().mkpath(path);
        mounted_ = ::mount("tmpfs", path_.constData(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted_) return;
        for (auto file = seed.begin(); file != seed.end(); ++file) {
            QFile old(path + "/" + file.key());
            old.open(QIODevice::WriteOnly);
            old.write(file.value());
        }
        if (kind == Kind::full) {
            QFile filler(path + "/filler");
            filler.open(QIODevice::WriteOnly);
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        } else {
            ::mount(nullptr, path_.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
        }
    }
    ~ScratchMount() {
        if (mounted_) ::umount2(path_.constData(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    QByteArray path_;
    bool mounted_ = false;
};

}  // namespace testing_support
}  // namespace lumora
