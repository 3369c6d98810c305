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
};

struct FileDialogRequest {
    enum class Kind { openFile, saveFile, existingFolder };
    Kind kind = Kind::openFile;
    QWidget* parent = nullptr;
    QString caption;
    QString dir;
    QString filter;
    QString* selectedFilter = nullptr;
    QFileDialog::Options options;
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
