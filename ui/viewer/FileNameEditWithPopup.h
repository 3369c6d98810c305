#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;

namespace lumora {

// Builds a pop-up menu of a folder's files lazily: sub-folders with entries
// become sub-menus filled when they open; choosing a file reports its path.
class FolderMenuManager : public QObject {
    Q_OBJECT
public:
    // Lists the files ending in "." + extension (every file when it is
    // empty), each named as the window names files.
    FolderMenuManager(const QString& extension, const QString& rootFolder,
                      QObject* parent = nullptr);

    void buildMenu(QMenu* menu);
    // Fills an empty menu with the folder's entries, folders first.
    void fillMenu(const QString& folder, QMenu* menu);

    QString extension;
    QString nameFilter;
    QString rootFolder;

signals:
    void fileSelected(const QString& path);

public slots:
    void onDirMenuAboutToShow();
    void onFileActionTriggered();
};

// The name of the current profile or preset file in a sunken frame, with a
// button that pops up the files of a folder filtered by the extension.
class FileNameEditWithPopup : public QWidget {
    Q_OBJECT
public:
    explicit FileNameEditWithPopup(QWidget* parent = nullptr);

    void setFileName(const QString& path, bool empty, bool modified);
    void setEmptyText(const QString& text);
    void setEmptyToolTip(const QString& toolTip);
    void setButtonIcon(const QString& iconName);
    void updateDisplay();
    void createNavigateButton();

    QLabel* label() const { return label_; }
    QPushButton* navigateButton() const { return button_; }

    // Without the dot: "dnp" or "lfp".
    QString extension;
    // The message when the folder holds no file; %1 is the folder.
    QString emptyFolderMessage;

signals:
    void fileSelected(const QString& path);
    // Receivers replace the folder ("." at first) with the one to list.
    void beforeShowMenu(QString& folder);

public slots:
    void onNavigateButtonClicked();
    void onStylistStyleChanged();

private:
    QFrame* frame_;
    QLabel* label_;
    QPushButton* button_ = nullptr;
    QHBoxLayout* innerLayout_;
    QString displayText_;
    QString displayToolTip_;
    QString emptyText_;
    QString emptyToolTip_;
    bool empty_ = true;
};

}  // namespace lumora
