/*
 * Turns labels into sources of link and double-click signals, and gives widgets link colours or an
 * underline.
 */
#include "ui/viewer/LinkLabel.h"

#include <QMouseEvent>
#include <QPalette>

#include "ui/viewer/ApplicationStylist.h"

namespace lumora {

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // A press dragged off the label and released outside it does not follow the link.
    if (event->button() == Qt::LeftButton && rect().contains(event->pos())) {
        emit linkActivated(toolTip());
    }
}

void DoubleClickableLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    emit doubleClicked(event);
}

void applyLinkPalette(QWidget* widget) {
    // Starts from a fresh palette, so colours set earlier on the widget are not kept.
    QPalette palette;
    if (const ApplicationStylist* stylist = ApplicationStylist::instance()) {
        stylist->linkPalette(palette);
    }
    widget->setPalette(palette);
}

void setFontUnderline(QWidget* widget, bool underline) {
    QFont font = widget->font();
    font.setUnderline(underline);
    widget->setFont(font);
}

}  // namespace lumora
