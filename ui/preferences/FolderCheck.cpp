#include "ui/preferences/FolderCheck.h"

#include <QDir>
#include <QLineEdit>
#include <QStringList>

#include "ui/viewer/DirEdit.h"

namespace lumora {

namespace {

const char kProductName[] = "Lumora";

// A relative folder would be resolved against whatever working directory the
// host happens to have, so it is never created.
bool ensureFolder(const QString& folder) {
    if (QDir::isRelativePath(folder)) return false;
    return QDir().mkpath(folder);
}

void addMissingLines(QStringList& lines, const QStringList& missing) {
    if (missing.isEmpty()) return;
    lines << (missing.size() == 1 ? DirEdit::tr("Please specify the following folder:")
                                  : DirEdit::tr("Please specify the following folders:"));
    for (const QString& name : missing) lines << QStringLiteral("* ") + name;
}

void addFailedLines(QStringList& lines, const QStringList& failed) {
    if (failed.isEmpty()) return;
    if (!lines.isEmpty()) lines << QStringLiteral("\n");
    if (failed.size() == 1) {
        lines << DirEdit::tr("The folder: ") + failed.first();
        lines << DirEdit::tr("does not exist and ") + kProductName +
                     DirEdit::tr(" has failed to create it.\n");
        lines << DirEdit::tr("Please specify a valid folder.");
        return;
    }
    lines << DirEdit::tr("The following folders:");
    for (const QString& folder : failed) lines << QStringLiteral("* ") + folder;
    lines << DirEdit::tr("do not exist and ") + kProductName +
                 DirEdit::tr(" has failed to create them.\n");
    lines << DirEdit::tr("Please specify valid directories.");
}

}  // namespace

QString checkFolders(const QList<DirEdit*>& edits) {
    QStringList missing;
    QStringList failed;
    for (DirEdit* edit : edits) {
        if (!edit->lineEdit()->isEnabled()) continue;
        const QString folder = edit->dir();
        if (folder.isEmpty()) {
            missing << edit->toolTip();
        } else if (!QDir(folder).exists() || QDir::isRelativePath(folder)) {
            if (!ensureFolder(folder)) failed << QDir::toNativeSeparators(folder);
        }
    }
    QStringList lines;
    addMissingLines(lines, missing);
    addFailedLines(lines, failed);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace lumora
