#pragma once

#include <QColor>
#include <QLineEdit>
#include <QString>
#include <QWidget>

class QToolButton;

namespace lumora {

// A line edit that reports focus changes and drags over it.
class LineEditEx : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

    // Drag-enter events minus drag-leave and drop events.
    int dragEnterCount = 0;

signals:
    void focusChanged();
    void dragEnterCntChanged();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// A folder field: the folder with native separators and a "..." button that
// opens the folder chooser. While no folder is set and the field is not in
// use it shows a red placeholder.
class DirEdit : public QWidget {
    Q_OBJECT
public:
    explicit DirEdit(QWidget* parent = nullptr);

    // Trimmed, without a trailing '/'.
    QString dir() const;
    void setDir(const QString& folder);
    LineEditEx* lineEdit() const { return edit_; }
    QToolButton* browseButton() const { return button_; }

    QString placeholderText;
    // Caption of the folder chooser.
    QString browseCaption;

signals:
    void dirChanged();

public slots:
    void onButtonClicked();
    void onTextEdited(const QString& text);
    void onEditFocusChanged();
    void onEditDragEnterCntChanged();

private:
    void refreshField();

    QString folder_;
    LineEditEx* edit_;
    QToolButton* button_;
    QColor normalTextColor_;
};

}  // namespace lumora
