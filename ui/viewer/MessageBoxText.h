#pragma once

#include <QLabel>
#include <QTextDocument>

namespace lumora {

// A message box's plain text laid out to the width it is given: lines break
// between words, and a word wider than the line (a long path has no space
// to break at) breaks anywhere, so that no part of the text is cut. Its
// preferred width is that of a readable line, its height the text's at the
// width it gets.
class MessageBoxText : public QLabel {
    Q_OBJECT
public:
    explicit MessageBoxText(QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The text laid out in lines at most textWidth wide (none when negative).
    QTextDocument& laidOut(qreal textWidth) const;
    int preferredTextWidth() const;
    int horizontalMargins() const;
    int verticalMargins() const;

    mutable QTextDocument document_;
};

}  // namespace lumora
