#include "ui/preferences/FolderCheck.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QStringList>
#include <cerrno>
#include <cstring>

#include "ui/viewer/DirEdit.h"

namespace lumora {

namespace {

const char kProductName[] = "Lumora";

// A leading "~" is the home folder, as in a shell.
QString expandHome(const QString& folder) {
    if (folder == QLatin1String("~")) return QDir::homePath();
    if (folder.startsWith(QLatin1String("~/"))) return QDir::homePath() + folder.mid(1);
    return folder;
}

// Makes the folder with its parents; the system's error, 0 when it exists.
int makeFolderPath(const QString& folder) {
    const QStringList parts = QDir::cleanPath(folder).split(QLatin1Char('/'));
    QString path;
    for (const QString& part : parts) {
        path += part + QLatin1Char('/');
        if (part.isEmpty()) continue;
        if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && errno != EEXIST)
            return errno;
        if (!QFileInfo(path).isDir()) return ENOTDIR;
    }
    return 0;
}

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// What is wrong with one field's folder, as the lines that say so.
struct Problems {
    QStringList missing;     // tool tips of empty fields
    QStringList failed;      // "folder (reason)" of folders that could not be made
    QStringList wrongKinds;  // blocks of their own: a file, a relative path
};

QString nativeName(const QString& folder) {
    return QDir::toNativeSeparators(folder);
}

void checkFolder(DirEdit* edit, Problems& problems) {
    const QString typed = edit->dir();
    if (typed.isEmpty()) {
        problems.missing << edit->toolTip();
        return;
    }
    const QString folder = expandHome(typed);
    if (folder != typed) edit->setDir(folder);
    const QString opening = DirEdit::tr("The folder: ") + nativeName(folder) + QLatin1Char('\n');
    // A relative folder would be resolved against whatever working directory
    // the host happens to have, so it is never created.
    if (QDir::isRelativePath(folder)) {
        problems.wrongKinds << opening + DirEdit::tr("is not a full path.\n") +
                                   DirEdit::tr(
                                       "Please specify the full path of a folder, "
                                       "starting with \"/\".");
        return;
    }
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) {
        problems.wrongKinds << opening + DirEdit::tr("is a file, not a folder.\n") +
                                   DirEdit::tr("Please specify a valid folder.");
        return;
    }
    if (info.isDir()) return;
    if (const int error = makeFolderPath(folder))
        problems.failed << nativeName(folder) + QStringLiteral(" (") + systemReason(error) +
                               QLatin1Char(')');
}

void addMissingLines(QStringList& lines, const QStringList& missing) {
    if (missing.isEmpty()) return;
    lines << (missing.size() == 1 ? DirEdit::tr("Please specify the following folder:")
                                  : DirEdit::tr("Please specify the following folders:"));
    for (const QString& name : missing) lines << QStringLiteral("* ") + name;
}

void addBlock(QStringList& lines, const QString& block) {
    if (!lines.isEmpty()) lines << QStringLiteral("\n");
    lines << block;
}

void addFailedLines(QStringList& lines, const QStringList& failed) {
    if (failed.isEmpty()) return;
    if (failed.size() == 1) {
        addBlock(lines, DirEdit::tr("The folder: ") + failed.first());
        lines << DirEdit::tr("does not exist and ") + kProductName +
                     DirEdit::tr(" has failed to create it.\n");
        lines << DirEdit::tr("Please specify a valid folder.");
        return;
    }
    addBlock(lines, DirEdit::tr("The following folders:"));
    for (const QString& folder : failed) lines << QStringLiteral("* ") + folder;
    lines << DirEdit::tr("do not exist and ") + kProductName +
                 DirEdit::tr(" has failed to create them.\n");
    lines << DirEdit::tr("Please specify valid directories.");
}

}  // namespace

QString checkFolders(const QList<DirEdit*>& edits) {
    Problems problems;
    for (DirEdit* edit : edits) {
        if (edit->lineEdit()->isEnabled()) checkFolder(edit, problems);
    }
    QStringList lines;
    addMissingLines(lines, problems.missing);
    addFailedLines(lines, problems.failed);
    for (const QString& block : problems.wrongKinds) addBlock(lines, block);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace lumora
