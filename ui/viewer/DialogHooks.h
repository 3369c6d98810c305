#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <functional>

namespace lumora {

// Every modal dialog and every hand-over to another program goes through
// these hooks, so that tests (or a host with rules of its own) can answer
// them without blocking or starting a browser. An empty hook means the
// system's own dialog or opener.

struct MessageBoxRequest {
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // The answer of Escape and of the window's close button; NoButton leaves
    // it to the box (Cancel or the one button that declines).
    QMessageBox::StandardButton escapeButton = QMessageBox::NoButton;
};

// Judges the answer of a save dialog before it is taken: true takes it,
// false keeps the dialog open (for a hook's answer: makes it a cancel).
// `over` is the widget to ask over. answerConfirmed says whether replacing
// the file the answer names was already confirmed: a hook stands for a
// dialog that asks about the name it returns, while the system's dialog
// leaves every question to the judge.
using SaveAnswerJudge =
    std::function<bool(const QString& answer, QWidget* over, bool answerConfirmed)>;

struct FileDialogRequest {
    enum class Kind { openFile, saveFile, existingFolder };
    Kind kind = Kind::openFile;
    QWidget* parent = nullptr;
    QString caption;
    QString dir;
    QString filter;
    QString* selectedFilter = nullptr;
    QFileDialog::Options options;
    // For a save, when set: every answer passes it (SaveAnswerJudge).
    SaveAnswerJudge judgeSaveAnswer;
};

struct DialogHooks {
    // Returns the button pressed.
    std::function<QMessageBox::StandardButton(const MessageBoxRequest&)> messageBox;
    // Returns the chosen path, empty when cancelled.
    std::function<QString(const FileDialogRequest&)> fileDialog;
    // Opens a web page, e-mail address or local file; false when that failed.
    std::function<bool(const QUrl&)> openUrl;
};

// Installs the hooks and returns the ones installed before.
DialogHooks setDialogHooks(DialogHooks hooks);

QMessageBox::StandardButton runMessageBox(const MessageBoxRequest& request);
QString runFileDialog(const FileDialogRequest& request);
bool openUrlExternally(const QUrl& url);

}  // namespace lumora
