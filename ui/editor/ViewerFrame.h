#pragma once

#include <QFrame>

class QMouseEvent;

namespace lumora {

// The frame around a page's views: its paint, mouse-press and resize events
// are announced so that the page can draw its side buttons on it and the
// navigator can follow its size.
class ViewerFrame : public QFrame {
    Q_OBJECT
public:
    explicit ViewerFrame(QWidget* parent = nullptr);

signals:
    void painted(QWidget* widget);
    void mousePressed(QWidget* widget, QMouseEvent* event, bool& handled);
    void resized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace lumora
