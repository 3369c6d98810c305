#include "ui/editor/SaveFileNames.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>

#include "app/MessageBoxes.h"
#include "app/TextHelpers.h"
#include "ui/viewer/SaveNameRule.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {

namespace {

// The ending of the file a save makes: ".tif" for ".dnp" + ".tif".
QString madeEnding(const QString& ext, const QString& suffixAfterExt) {
    const QString whole = QLatin1Char('.') + ext + suffixAfterExt;
    return whole.mid(whole.lastIndexOf(QLatin1Char('.')));
}

// The file written for a dialog's answer; empty for a name the rule refuses.
QString writtenFor(const QString& answer, const QString& ext, const QString& suffixAfterExt) {
    const SaveNameCheck name = checkSaveName(answer, ext);
    return name.refusal.isEmpty() ? savedFileName(name.path, ext, suffixAfterExt) : QString();
}

// Whether the save may go on: the file it writes is new, or the user chose
// to replace it (unless the dialog already asked about that very file).
bool mayWrite(const QString& path, const QString& answer, QWidget* over, bool answerConfirmed) {
    if (path.isEmpty() || !QFileInfo::exists(path)) return true;
    if (answerConfirmed && path == answer) return true;
    const QString question = QCoreApplication::translate(
                                 "SaveFileNames", "%1 already exists.\nDo you want to replace it?")
                                 .arg(QFileInfo(path).fileName());
    return askBeforeReplacing(question, over);
}

}  // namespace

QString savedFileName(const QString& name, const QString& ext, const QString& suffixAfterExt) {
    if (name.endsWith(madeEnding(ext, suffixAfterExt), Qt::CaseInsensitive)) return name;
    return withFileSuffix(name, ext) + suffixAfterExt;
}

QString askSaveFileNameWithSuffix(QWidget* parent, const QString& caption, const QString& proposal,
                                  const QString& filter, const QString& ext,
                                  const QString& suffixAfterExt) {
    const SaveAnswerJudge judge = [&](const QString& answer, QWidget* over, bool answerConfirmed) {
        return mayWrite(writtenFor(answer, ext, suffixAfterExt), answer, over, answerConfirmed);
    };
    const QString chosen = askSaveFileName(parent, caption, proposal, filter, nullptr,
                                           QFileDialog::DontUseSheet, judge);
    if (chosen.isEmpty()) return QString();
    const SaveNameCheck name = checkSaveName(chosen, ext);
    if (!name.refusal.isEmpty()) {
        showError(name.refusal, parent);
        return QString();
    }
    return savedFileName(name.path, ext, suffixAfterExt);
}

}  // namespace lumora
