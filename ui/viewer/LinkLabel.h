#pragma once

#include <QLabel>

class QMouseEvent;

namespace lumora {

// A label that acts as a hyperlink: a left click emits linkActivated with
// the label's tool tip as the link.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A label that reports double clicks.
class DoubleClickableLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void doubleClicked(QMouseEvent* event);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// Gives the widget the theme's link colours.
void applyLinkPalette(QWidget* widget);
void setFontUnderline(QWidget* widget, bool underline);

}  // namespace lumora
