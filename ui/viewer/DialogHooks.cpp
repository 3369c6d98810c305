#include "ui/viewer/DialogHooks.h"

#include <QDesktopServices>

namespace lumora {

namespace {

DialogHooks& installedHooks() {
    static DialogHooks hooks;
    return hooks;
}

QMessageBox::StandardButton systemMessageBox(const MessageBoxRequest& request) {
    QMessageBox box(request.icon, request.caption, request.text, request.buttons, request.parent);
    // The texts are plain: a name with '<' in it is shown as it is.
    box.setTextFormat(Qt::PlainText);
    if (request.defaultButton != QMessageBox::NoButton) box.setDefaultButton(request.defaultButton);
    if (request.escapeButton != QMessageBox::NoButton) box.setEscapeButton(request.escapeButton);
    box.exec();
    return box.standardButton(box.clickedButton());
}

// Qt's save dialog with the request's judge asked before it closes on an
// answer: it then asks nothing itself, as its question would name the
// answer, which need not be the file the save writes.
class JudgedSaveDialog : public QFileDialog {
public:
    explicit JudgedSaveDialog(const FileDialogRequest& r)
        : QFileDialog(r.parent, r.caption, r.dir, r.filter), judge_(r.judgeSaveAnswer) {
        QFileDialog::Options options = r.options;
        if (judge_) options |= QFileDialog::DontConfirmOverwrite;
        setOptions(options);
    }

    void done(int result) override {
        if (result == Accepted && judge_ &&
            !judge_(selectedUrls().value(0).toLocalFile(), this, false)) {
            return;
        }
        QFileDialog::done(result);
    }

private:
    SaveAnswerJudge judge_;
};

// Qt's own save dialog, which reads a name typed with a slash as a path
// from the folder it shows and answers with that path.
QString systemSaveDialog(const FileDialogRequest& r) {
    JudgedSaveDialog dialog(r);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setSupportedSchemes({QStringLiteral("file")});
    if (r.selectedFilter != nullptr && !r.selectedFilter->isEmpty()) {
        dialog.selectNameFilter(*r.selectedFilter);
    }
    if (dialog.exec() != QDialog::Accepted) return QString();
    if (r.selectedFilter != nullptr) *r.selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedUrls().value(0).toLocalFile();
}

QString systemFileDialog(const FileDialogRequest& r) {
    switch (r.kind) {
        case FileDialogRequest::Kind::openFile:
            return QFileDialog::getOpenFileName(r.parent, r.caption, r.dir, r.filter,
                                                r.selectedFilter, r.options);
        case FileDialogRequest::Kind::saveFile:
            return systemSaveDialog(r);
        case FileDialogRequest::Kind::existingFolder:
            return QFileDialog::getExistingDirectory(r.parent, r.caption, r.dir, r.options);
    }
    return QString();
}

}  // namespace

DialogHooks setDialogHooks(DialogHooks hooks) {
    DialogHooks previous = installedHooks();
    installedHooks() = std::move(hooks);
    return previous;
}

QMessageBox::StandardButton runMessageBox(const MessageBoxRequest& request) {
    const auto& hook = installedHooks().messageBox;
    return hook ? hook(request) : systemMessageBox(request);
}

QString runFileDialog(const FileDialogRequest& request) {
    const auto& hook = installedHooks().fileDialog;
    if (!hook) return systemFileDialog(request);
    const QString answer = hook(request);
    const bool save = request.kind == FileDialogRequest::Kind::saveFile;
    if (answer.isEmpty() || !save || !request.judgeSaveAnswer) return answer;
    QWidget* over = request.parent != nullptr ? request.parent->window() : nullptr;
    return request.judgeSaveAnswer(answer, over, true) ? answer : QString();
}

bool openUrlExternally(const QUrl& url) {
    const auto& hook = installedHooks().openUrl;
    return hook ? hook(url) : QDesktopServices::openUrl(url);
}

}  // namespace lumora
