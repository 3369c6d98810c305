#include "ui/editor/SaveFileNames.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>

#include "app/MessageBoxes.h"
#include "app/TextHelpers.h"
#include "ui/viewer/SaveNameRule.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {

QString askSaveFileNameWithSuffix(QWidget* parent, const QString& caption, const QString& proposal,
                                  const QString& filter, const QString& ext,
                                  const QString& suffixAfterExt) {
    const QString chosen =
        askSaveFileName(parent, caption, proposal, filter, nullptr, QFileDialog::DontUseSheet);
    if (chosen.isEmpty()) return QString();
    const SaveNameCheck name = checkSaveName(chosen, ext);
    if (!name.refusal.isEmpty()) {
        showError(name.refusal, parent);
        return QString();
    }
    const QString path = withFileSuffix(name.path, ext) + suffixAfterExt;
    if (path != chosen && QFileInfo::exists(path)) {
        const QString question =
            QCoreApplication::translate("SaveFileNames",
                                        "%1 already exists.\nDo you want to replace it?")
                .arg(QFileInfo(path).fileName());
        if (askYesNo(question, parent) != QMessageBox::Yes) return QString();
    }
    return path;
}

}  // namespace lumora
