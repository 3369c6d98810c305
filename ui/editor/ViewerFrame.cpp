/*
 * Passes the frame's events on as signals: painting and resizing after QFrame has dealt with them,
 * presses before it, so that a receiver can claim them through handled.
 */
#include "ui/editor/ViewerFrame.h"

#include <QMouseEvent>

namespace lumora {

ViewerFrame::ViewerFrame(QWidget* parent) : QFrame(parent) {}

void ViewerFrame::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    emit painted(this);
}

void ViewerFrame::mousePressEvent(QMouseEvent* event) {
    bool handled = false;
    emit mousePressed(this, event, handled);
    if (!handled) QFrame::mousePressEvent(event);
}

void ViewerFrame::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    emit resized();
}

}  // namespace lumora
